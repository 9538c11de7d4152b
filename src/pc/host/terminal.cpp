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

void PresentLoop() {
  TerminalShadow shadow;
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
      try {
        const std::string bytes = RenderTerminalFrame(frame, colours, shadow, width, height);
        if (!bytes.empty() && !stopping.load() && !ConsoleWriteScreen(bytes)) shadow.valid = false;
      } catch (const std::bad_alloc&) {
        // No memory for this frame (a resource limit): the next one is
        // drawn whole; the program's own thread meets the limit and ends.
        shadow.valid = false;
      }
    }
    wait.lock();
    wakePresenter.wait_for(wait, kFramePeriod, [] { return stopping.load(); });
  }
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

}  // namespace

bool TerminalActive() { return active.load(); }

bool TerminalTake(FrameSource frames, GlyphSource glyphs) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load() || !frames || !glyphs || !ConsoleTakeScreen()) return true;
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

std::string RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours, TerminalShadow& shadow, int width,
                                int height) {
  std::string out;
  if (width < 1 || height < 1) return out;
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
    for (int f = 0; f < 16; ++f)
      for (int b = 0; b < 8; ++b) shadow.sgr[f][b] = ColourSequence(shadow.depth, colours[f], colours[b]);
    out += colour ? "\x1b[0m\x1b[2J" : "\x1b[2J";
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
    std::string hint = "Need 80x50; rows " + std::to_string(firstRow + 1) + "-50";
    if (viewColumns < 80) hint += ", cols 1-" + std::to_string(viewColumns);
    hint += " shown";
    hint.resize(static_cast<size_t>(width), ' ');
    const uint32_t key = 0xFFFF0000u | static_cast<uint32_t>(hint.size());
    if (shadow.cells[0] != key) {
      shadow.cells[0] = key;
      AppendMove(out, 0, 0);
      if (colour) out += "\x1b[0;7m";  // reverse video, in the terminal's own colours
      out += hint;
      if (colour) out += "\x1b[0m";
      cursorRow = -1;
    }
  }
  for (int r = 0; r < viewRows; ++r) {
    const int row = firstRow + r, termRow = top + r;
    for (int column = 0; column < viewColumns; ++column) {
      const uint8_t code = frame[2 * (80 * row + column)];
      const uint8_t attribute = frame[2 * (80 * row + column) + 1];
      const int fg = attribute & 15, bg = (attribute >> 4) & 7;
      const uint32_t key =
          static_cast<uint32_t>(code) | (static_cast<uint32_t>(fg) << 8) | (static_cast<uint32_t>(bg) << 12);
      uint32_t& shown = shadow.cells[static_cast<size_t>(termRow) * width + left + column];
      if (shown == key) continue;
      shown = key;
      if (cursorRow != termRow || cursorColumn != left + column) AppendMove(out, termRow, left + column);
      const int colourKey = fg | (bg << 4);
      if (colour && colourKey != colourShown) {
        out += shadow.sgr[fg][bg];
        colourShown = colourKey;
      }
      // Without colours a glyph in its background's colour (a muted lamp)
      // must not show.
      out += !colour && colours[fg] == colours[bg] ? " " : CodeText(code);
      cursorRow = termRow;
      cursorColumn = left + column + 1;
    }
  }
  return out;
}

}  // namespace pc::host
