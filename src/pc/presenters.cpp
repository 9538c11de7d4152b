// The presenters' table: one row per way of showing the screen.
#include "pc/private/presenters.h"

#include <cctype>
#include <cstdio>

#include "pc/host/common.h"
#include "pc/host/terminal.h"
#include "pc/host/terminfo.h"
#include "pc/host/window.h"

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

bool TakeWindow(const ScreenFeed& feed, std::string* reason) {
  return host::WindowTake({feed.frames, feed.pixels, feed.title, feed.nextDueMs, feed.closed}, reason);
}

bool TakeNothing(const ScreenFeed&, std::string*) { return true; }
void GiveBackNothing() {}
bool NeverActive() { return false; }

constexpr Presenter kPresenters[] = {
    // Only when stdout is a terminal; otherwise it presents nothing.
    {"terminal", "terminal", &TakeTerminal, &host::TerminalGiveBack, &host::TerminalActive, false, nullptr, false},
    {"window", "window", &TakeWindow, &host::WindowGiveBack, &host::WindowActive, true, "terminal", true},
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
