// The terminal presentation. All terminal state the program changes on
// stdout lives here, with one take and one give-back, so that no exit path
// leaves the user's terminal on the alternate screen or without a cursor.
// (The line mode of stdin is the keyboard's, restored by its own hook.)
#include "pc/host/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pc/dos.h"

namespace pc::host {
namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(33);  // about 30 frames a second

// Alternate screen (saves the cursor), hidden cursor, no line wrapping.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";

std::mutex lifeLock;   // take and give-back, one at a time
std::mutex writeLock;  // one writer of terminal bytes at a time
std::atomic<bool> active{false};
std::atomic<bool> stopping{false};
std::condition_variable wakePresenter;
std::mutex wakeLock;
std::thread presenter;
bool hookRegistered = false;
bool closedForGood = false;  // by the exit hook: the main thread may still run
// Ctrl-Z: the terminal is given back while the program is stopped; frames
// are not written meanwhile, and the first after the take-back is whole.
std::atomic<bool> suspended{false};
std::atomic<bool> redrawAll{false};

void ExitHook() {
  {
    std::lock_guard<std::mutex> life(lifeLock);
    closedForGood = true;
  }
  TerminalGiveBack();
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return;  // the terminal is gone; nothing to show it to
    }
  }
}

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
    int width = 80, height = 50;
    TerminalSize(width, height);
    VgaFrameToShow(frame);
    if (redrawAll.exchange(false)) shadow.valid = false;
    const std::string bytes = RenderTerminalFrame(frame, VgaColours(), shadow, width, height);
    if (!bytes.empty()) {
      std::lock_guard<std::mutex> lock(writeLock);
      if (!stopping.load() && !suspended.load()) WriteAll(bytes);
    }
    wait.lock();
    wakePresenter.wait_for(wait, kFramePeriod, [] { return stopping.load(); });
  }
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

void AppendRgb(std::string& out, const std::array<uint8_t, 3>& rgb) {
  AppendNumber(out, rgb[0]);
  out += ';';
  AppendNumber(out, rgb[1]);
  out += ';';
  AppendNumber(out, rgb[2]);
}

void AppendDirect(std::string& out, const Rgb& fg, const Rgb& bg) {
  out += "\x1b[38;2;";
  AppendRgb(out, fg);
  out += ";48;2;";
  AppendRgb(out, bg);
  out += 'm';
}

// Colours are compared in CIE L*a*b*, where distance follows what the eye
// sees: in plain RGB a dark plum is nearer brown than black.
struct Lab { double l, a, b; };

Lab ToLab(const Rgb& rgb) {
  double linear[3];
  for (int i = 0; i < 3; ++i) {
    const double c = rgb[i] / 255.0;
    linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double x = (0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2]) / 0.95047;
  const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  const double z = (0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2]) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

double Distance(const Lab& p, const Lab& q) {
  return (p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
}

Rgb Xterm256(int index) {
  if (index >= 232) {
    const uint8_t grey = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int cube = index - 16;
  return {kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]};
}

// The SGR sequence for one cell's colours at one depth (nothing for None).
std::string ColourSequence(ColourDepth depth, const Rgb& fg, const Rgb& bg) {
  std::string out;
  switch (depth) {
    case ColourDepth::Direct:
      AppendDirect(out, fg, bg);
      break;
    case ColourDepth::Indexed256: {
      const int b = Nearest256(bg);
      out = "\x1b[38;5;" + std::to_string(Nearest256(fg, fg == bg ? -1 : b)) + ";48;5;" + std::to_string(b) + "m";
      break;
    }
    case ColourDepth::Sixteen: {
      const int b = NearestStandard(bg, 16);
      const int f = NearestStandard(fg, 16, fg == bg ? -1 : b);
      out = "\x1b[" + std::to_string(f < 8 ? 30 + f : 90 + f - 8) + ";" + std::to_string(b < 8 ? 40 + b : 100 + b - 8) + "m";
      break;
    }
    case ColourDepth::Eight:
    case ColourDepth::EightBright: {
      // Only the foreground can be bright, and only through bold; the
      // attributes are reset each time so bold never lingers.
      const int b = NearestStandard(bg, 8);
      const int f = NearestStandard(fg, depth == ColourDepth::EightBright ? 16 : 8, fg == bg ? -1 : b);
      out = std::string("\x1b[0;") + (f >= 8 ? "1;" : "") + std::to_string(30 + f % 8) + ";" + std::to_string(40 + b) + "m";
      break;
    }
    default:
      break;
  }
  return out;
}

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

}  // namespace

bool TerminalActive() { return active.load(); }

void TerminalTake() {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load() || closedForGood || !::isatty(STDOUT_FILENO)) return;
  if (!hookRegistered) {
    hookRegistered = true;
    pc::AtProgramExit(ExitHook);
  }
  ApproximateCustomGlyphs();
  {
    std::lock_guard<std::mutex> lock(writeLock);
    WriteAll(kEnter);
  }
  stopping.store(false);
  active.store(true);
  presenter = std::thread(PresentLoop);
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
    if (presenter.get_id() == std::this_thread::get_id()) presenter.detach();
    else presenter.join();
  }
  std::lock_guard<std::mutex> lock(writeLock);
  if (!suspended.exchange(false)) WriteAll(kLeave);  // a stopped program gave it back already
}

void TerminalSuspend() {
  std::lock_guard<std::mutex> life(lifeLock);
  if (!active.load() || suspended.load()) return;
  std::lock_guard<std::mutex> lock(writeLock);
  suspended.store(true);
  WriteAll(kLeave);
}

void TerminalResume() {
  std::lock_guard<std::mutex> life(lifeLock);
  if (!active.load() || !suspended.load()) return;
  std::lock_guard<std::mutex> lock(writeLock);
  WriteAll(kEnter);
  redrawAll.store(true);
  suspended.store(false);
  wakePresenter.notify_all();
}

ColourDepth ChooseColourDepth(const TerminalDescription& terminal) {
  // dumb says it can do nothing but print; its users mean it.
  if (terminal.term == "dumb" || terminal.term.rfind("dumb-", 0) == 0) return ColourDepth::None;
  std::string colourTerm = terminal.colourTerm;
  for (char& c : colourTerm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (colourTerm == "truecolor" || colourTerm == "24bit") return ColourDepth::Direct;
  // A terminal with no terminfo entry (or no TERM) gets the eight ANSI
  // colours without bold: the one set nearly every terminal understands, and
  // one it ignores harmlessly if it does not.
  if (!terminal.found) return ColourDepth::Eight;
  if (terminal.direct || terminal.colours >= (1 << 24)) return ColourDepth::Direct;
  if (terminal.colours >= 256) return ColourDepth::Indexed256;
  if (terminal.colours >= 16) return ColourDepth::Sixteen;
  // Eight colours, or none given (vt100 and its kin, which the emulators in
  // use show in colour anyway).
  return terminal.bold ? ColourDepth::EightBright : ColourDepth::Eight;
}

Rgb Standard(int index) {
  if (index == 3) return {0xAA, 0x55, 0x00};  // VGA's brown, not a dark yellow
  const uint8_t on = index < 8 ? 0xAA : 0xFF, off = index < 8 ? 0x00 : 0x55;
  return {(index & 1) ? on : off, (index & 2) ? on : off, (index & 4) ? on : off};
}

int NearestStandard(const Rgb& rgb, int count, int not_) {
  static const std::array<Lab, 16> kStandard = [] {
    std::array<Lab, 16> t{};
    for (int i = 0; i < 16; ++i) t[i] = ToLab(Standard(i));
    return t;
  }();
  const Lab lab = ToLab(rgb);
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < std::min(count, 16); ++i) {
    if (i == not_) continue;
    const double d = Distance(lab, kStandard[i]);
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

int Nearest256(const Rgb& rgb, int not_) {
  static const std::array<Lab, 256> kXterm = [] {
    std::array<Lab, 256> t{};
    for (int i = 16; i < 256; ++i) t[i] = ToLab(Xterm256(i));
    return t;
  }();
  const Lab lab = ToLab(rgb);
  int best = -1;
  double bestDistance = 0;
  for (int i = 16; i < 256; ++i) {
    if (i == not_) continue;
    const double d = Distance(lab, kXterm[i]);
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

std::string RenderTerminalFrame(const VideoFrame& frame, const std::array<std::array<uint8_t, 3>, 16>& colours,
                                TerminalShadow& shadow, int width, int height) {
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
      const uint32_t key = static_cast<uint32_t>(code) | (static_cast<uint32_t>(fg) << 8) |
                           (static_cast<uint32_t>(bg) << 12);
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
