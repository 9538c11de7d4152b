// The presenters' table: one row per way of showing the screen.
#include "pc/private/presenters.h"

#include <cctype>
#include <cstdio>

#include "pc/host/common.h"
#include "pc/host/pixels.h"
#include "pc/host/terminal.h"
#include "pc/host/terminfo.h"
#include "pc/host/window.h"
#include "pc/private/settings.h"

namespace pc {
namespace {

bool TakeTerminal(const ScreenFeed& feed, std::string* reason) {
  // A terminal that cannot place the cursor (TERM=dumb) would show every
  // frame as a line of escape codes: the run plays as without the screen.
  if (host::TerminalTooPlain()) {
    static bool said = false;
    if (!said) {
      said = true;
      const std::string line = "quavmill: the terminal (TERM=" + Printable(host::HostTerminal().term) +
                               ") cannot place the cursor; playing without the screen, as with /NOSCREEN\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return true;
  }
  if (host::TerminalTake(feed.frames, feed.glyph)) return true;
  if (reason) *reason = "a thread for the screen";
  return false;
}

// The terminal's pixels (pc/host/pixels.cpp) where it answers that it shows
// them, asked once a run; the cells elsewhere, quietly: most terminals
// cannot, and that is no news for the user.
bool TakePixelsAs(host::PixelsWanted wanted, const ScreenFeed& feed) {
  const HostSettings& s = Settings();
  return !host::TerminalTooPlain() && host::PixelsTake({feed.frames, feed.pixels, feed.nextDueMs}, feed.glyph, wanted,
                                                       s.term, s.insideTmux || s.insideScreen);
}
bool TakeAuto(const ScreenFeed& feed, std::string* reason) {
  return TakePixelsAs(host::PixelsWanted::Ask, feed) || TakeTerminal(feed, reason);
}
void GiveBackTerminalEither() {
  host::PixelsGiveBack();
  host::TerminalGiveBack();
}
bool TerminalEitherActive() { return host::PixelsActive() || host::TerminalActive(); }

// Forced: the picture even where the terminal did not answer; the cells,
// saying so, where it cannot be placed at all.
bool TakePixels(const ScreenFeed& feed, std::string* reason) {
  if (TakePixelsAs(host::PixelsWanted::Force, feed)) return true;
  if (reason) *reason = "stdout is no terminal that can take the picture";
  return false;
}

bool TakeWindow(const ScreenFeed& feed, std::string* reason) {
  return host::WindowTake({feed.frames, feed.pixels, feed.title, feed.nextDueMs, feed.closed}, reason);
}

bool TakeNothing(const ScreenFeed&, std::string*) { return true; }
void GiveBackNothing() {}
bool NeverActive() { return false; }

constexpr Presenter kPresenters[] = {
    // The terminal's pixels or its cells; only when stdout is a terminal.
    {"auto", "terminal", &TakeAuto, &GiveBackTerminalEither, &TerminalEitherActive, false, nullptr, false},
    {"pixels", "pixels", &TakePixels, &host::PixelsGiveBack, &host::PixelsActive, false, "terminal", true},
    // Only when stdout is a terminal; otherwise it presents nothing.
    {"terminal", "terminal", &TakeTerminal, &host::TerminalGiveBack, &host::TerminalActive, false, nullptr, false},
    {"window", "window", &TakeWindow, &host::WindowGiveBack, &host::WindowActive, true, "auto", true},
    {"none", "screen", &TakeNothing, &GiveBackNothing, &NeverActive, false, nullptr, false},
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::span<const Presenter> Presenters() { return kPresenters; }

const Presenter* FindPresenter(std::string_view name) {
  if (name.empty()) return &kPresenters[0];
  for (const Presenter& p : kPresenters)
    if (SameName(p.name, name)) return &p;
  return nullptr;
}

std::string PresenterNames() {
  std::string names;
  const size_t n = std::size(kPresenters);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) names += i + 1 == n ? " or " : ", ";
    names += kPresenters[i].name;
  }
  return names;
}

void GiveBackEveryPresenter() {
  for (const Presenter& p : kPresenters) p.giveBack();
}

}  // namespace pc
