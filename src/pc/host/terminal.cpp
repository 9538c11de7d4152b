// The terminal presentation: a presenter thread draws the frame that goes
// with the sound, writing only the cells that changed. The terminal's modes
// belong to its one owner (console.cpp), which this only asks.
#include "pc/host/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "pc/host/console.h"

namespace pc::host {
namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(33);  // about 30 frames a second

std::mutex lifeLock;  // take and give-back of the presenter, one at a time
std::atomic<bool> active{false};
std::atomic<bool> stopping{false};
std::condition_variable wakePresenter;
std::mutex wakeLock;
std::thread presenter;
FrameSource source = nullptr;

void TerminalSize(int& width, int& height) {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width = size.ws_col;
    height = size.ws_row;
  } else {
    width = 80;
    height = 50;
  }
}

bool utf8Locale = true;

// What the presenter draws with, made before it starts: the frame's bytes
// keep their room from frame to frame.
struct Presenter {
  TerminalShadow shadow;
  std::string bytes;
};
Presenter* made = nullptr;

// Room for a whole 80x50 frame at the deepest colour, as the player's
// screen has it (colours change along a row a few times, not at every
// cell). A frame larger still makes the buffer larger, once.
constexpr size_t kFrameRoom = 64 * 1024;

void PresentLoop() {
  TerminalShadow& shadow = made->shadow;
  std::string& bytes = made->bytes;
  VideoFrame frame{};
  std::unique_lock<std::mutex> wait(wakeLock);
  while (!stopping.load()) {
    wait.unlock();
    if (!ConsoleScreenShowing()) ConsoleRecheck();
    if (ConsoleTakeRedraw()) shadow.valid = false;
    if (ConsoleScreenShowing()) {
      int width = 80, height = 50;
      TerminalSize(width, height);
      Palette16 colours{};
      source(frame, colours);
      RenderTerminalFrame(frame, colours, shadow, width, height, bytes);
      if (!bytes.empty() && !stopping.load() && !ConsoleWriteScreen(bytes)) shadow.valid = false;
    }
    wait.lock();
    wakePresenter.wait_for(wait, kFramePeriod, [] { return stopping.load(); });
  }
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(n));
}

void AppendMove(std::string& out, const TerminalShadow& shadow, int row, int column) {
  if (!shadow.cursorAddress.empty() && ApplyCursorAddress(shadow.cursorAddress, row, column, out)) return;
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

// The modes the screen is shown in and those it gives back, as the
// terminal's entry spells them; ANSI's (what xterm and its kin take) for a
// terminal terminfo does not know.
void ScreenModes(const TerminalDescription& t, std::string& enter, std::string& leave) {
  if (!t.found) {
    enter = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
    leave = "\x1b[0m\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";
    return;
  }
  enter = t.enterScreen + t.hideCursor + t.wrapOff + t.attributesOff + t.clear;
  leave = t.attributesOff + t.clear + t.wrapOn + t.showCursor + t.leaveScreen;
}

}  // namespace

bool TerminalActive() { return active.load(); }

bool TerminalTake(FrameSource frames, GlyphSource glyphs) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load() || !frames || !glyphs) return true;
  // Everything the screen and its restore need is made here, before the
  // terminal is taken.
  const TerminalDescription& terminal = HostTerminal();
  std::string enter, leave;
  ScreenModes(terminal, enter, leave);
  if (!ConsoleSetScreenModes(enter, leave)) return true;  // modes too long to be real: no screen
  if (!made) {
    made = new Presenter;
    made->bytes.reserve(kFrameRoom);
    for (auto& row : made->shadow.sgr)
      for (std::string& sgr : row) sgr.reserve(48);
  }
  PrepareShadow(made->shadow, terminal, utf8Locale);
  {
    int width = 80, height = 50;
    TerminalSize(width, height);
    made->shadow.cells.reserve(static_cast<size_t>(width) * height);
  }
  if (!ConsoleTakeScreen()) return true;
  source = frames;
  ApproximateCustomGlyphs(glyphs);
  stopping.store(false);
  active.store(true);
  try {
    presenter = std::thread(PresentLoop);
  } catch (const std::system_error&) {
    active.store(false);
    ConsoleReleaseScreen();
    return false;
  }
  return true;
}

void TerminalGiveBack() {
  std::lock_guard<std::mutex> life(lifeLock);
  if (!active.exchange(false)) return;
  {
    std::lock_guard<std::mutex> lock(wakeLock);
    stopping.store(true);
  }
  wakePresenter.notify_all();
  if (presenter.joinable()) {
    if (presenter.get_id() == std::this_thread::get_id())
      presenter.detach();
    else
      presenter.join();
  }
  ConsoleReleaseScreen();
}

void SetTerminalUtf8(bool utf8) { utf8Locale = utf8; }

bool TerminalPrepareScreen(TerminalShadow& shadow) {
  const TerminalDescription& terminal = HostTerminal();
  std::string enter, leave;
  ScreenModes(terminal, enter, leave);
  PrepareShadow(shadow, terminal, utf8Locale);
  return ConsoleSetScreenModes(enter, leave);
}

bool TerminalCanAddress(const TerminalDescription& terminal) {
  return !terminal.found || !terminal.cursorAddress.empty();
}

bool TerminalTooPlain() { return ::isatty(STDOUT_FILENO) && !TerminalCanAddress(HostTerminal()); }

void PrepareShadow(TerminalShadow& shadow, const TerminalDescription& terminal, bool utf8) {
  shadow.valid = false;
  shadow.depth = ChooseColourDepth(terminal);
  shadow.ascii = !utf8;
  if (terminal.found) {
    shadow.clear = terminal.clear.empty() ? "\x1b[2J" : terminal.clear;
    shadow.attributesOff = terminal.attributesOff.empty() ? "\x1b[0m" : terminal.attributesOff;
    shadow.cursorAddress = terminal.cursorAddress;
  }
}

std::string RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours, TerminalShadow& shadow, int width,
                                int height) {
  std::string out;
  RenderTerminalFrame(frame, colours, shadow, width, height, out);
  return out;
}

void RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours, TerminalShadow& shadow, int width,
                         int height, std::string& out) {
  out.clear();
  if (width < 1 || height < 1) return;
  if (shadow.depth == ColourDepth::FromTerminal) {
    shadow.depth = ChooseColourDepth(HostTerminal());
    shadow.valid = false;
  }
  const bool colour = shadow.depth != ColourDepth::None;
  if (!shadow.valid || shadow.width != width || shadow.height != height || shadow.colours != colours) {
    shadow.valid = true;
    shadow.width = width;
    shadow.height = height;
    shadow.colours = colours;
    shadow.cells.assign(static_cast<size_t>(width) * height, 0xFFFFFFFFu);
    shadow.drawnValid = false;
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < 8; ++b) {
        shadow.sgr[f][b].clear();
        AppendColourSequence(shadow.sgr[f][b], shadow.depth, colours[f], colours[b]);
      }
    if (colour) out += shadow.attributesOff;
    out += shadow.clear;
  }
  const bool fits = width >= 80 && height >= 50;
  const int hintRows = fits ? 0 : 1;
  const int viewRows = std::min(50, height - hintRows);
  const int firstRow = 50 - viewRows;  // the lower part: meters, status, song name
  const int viewColumns = std::min(80, width);
  // A larger terminal: the screen in its middle.
  const int left = (width - viewColumns) / 2;
  const int top = fits ? (height - 50) / 2 : hintRows;

  int cursorRow = -1, cursorColumn = -1;
  int colourShown = -1;
  if (hintRows) {
    // At most 40 columns, so that it fits the narrowest terminal anyone uses.
    char hint[64];
    int length = viewColumns < 80 ? std::snprintf(hint, sizeof hint, "Need 80x50; rows %d-50, cols 1-%d shown",
                                                  firstRow + 1, viewColumns)
                                  : std::snprintf(hint, sizeof hint, "Need 80x50; rows %d-50 shown", firstRow + 1);
    length = std::min(length, width);
    const uint32_t key = 0xFFFF0000u | static_cast<uint32_t>(width);
    if (shadow.cells[0] != key) {
      shadow.cells[0] = key;
      AppendMove(out, shadow, 0, 0);
      if (colour) out += "\x1b[0;7m";  // reverse video, in the terminal's own colours
      out.append(hint, static_cast<size_t>(length));
      out.append(static_cast<size_t>(width - length), ' ');
      if (colour) out += shadow.attributesOff;
      cursorRow = -1;
    }
  }
  for (int r = 0; r < viewRows; ++r) {
    const int row = firstRow + r, termRow = top + r;
    const size_t rowStart = static_cast<size_t>(2 * 80 * row);
    if (shadow.drawnValid &&
        std::equal(frame.begin() + rowStart, frame.begin() + rowStart + 160, shadow.drawn.begin() + rowStart))
      continue;
    for (int column = 0; column < viewColumns; ++column) {
      const uint8_t code = frame[2 * (80 * row + column)];
      const uint8_t attribute = frame[2 * (80 * row + column) + 1];
      const int fg = attribute & 15, bg = (attribute >> 4) & 7;
      const uint32_t key =
          static_cast<uint32_t>(code) | (static_cast<uint32_t>(fg) << 8) | (static_cast<uint32_t>(bg) << 12);
      uint32_t& shown = shadow.cells[static_cast<size_t>(termRow) * width + left + column];
      if (shown == key) continue;
      shown = key;
      if (cursorRow != termRow || cursorColumn != left + column) AppendMove(out, shadow, termRow, left + column);
      const int colourKey = fg | (bg << 4);
      if (colour && colourKey != colourShown) {
        out += shadow.sgr[fg][bg];
        colourShown = colourKey;
      }
      // Without colours a glyph in its background's colour (a muted lamp)
      // must not show.
      out += !colour && colours[fg] == colours[bg] ? " " : shadow.ascii ? CodeAscii(code) : CodeText(code);
      cursorRow = termRow;
      cursorColumn = left + column + 1;
    }
  }
  shadow.drawn = frame;
  shadow.drawnValid = true;
}

}  // namespace pc::host
