// The picture in the terminal's pixels. A presenter thread, as the cell
// screen's, looks about 30 times a second (or when the next frame is due) at
// the frame to show; an unchanged frame costs a comparison and sends nothing.
// A changed one draws only its changed cell rows with the one renderer, and
// sends only what changed: kitty tiles replaced by their ids, sixel the
// terminal rows the changed cell rows cross. The terminal's modes stay with
// their one owner (console.cpp), which also deletes the kitty images at
// every way out, a stop by job control included.
#include "pc/host/pixels.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pc/host/console.h"
#include "pc/host/keyboard.h"
#include "pc/host/png.h"
#include "pc/host/window.h"

namespace pc::host {

// ---- Asking the terminal ------------------------------------------------------

std::string_view TerminalQuestions() {
  // A 1x1 image that is only checked, never stored (a=q), under an id of ours.
  // Then the largest sixel image the terminal takes (xterm draws none of
  // one larger, and its default is smaller than the picture at scale 2).
  return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
         "\x1b[16t"
         "\x1b[?2;4;0S"
         "\x1b[c";
}

namespace {

bool ParseInt(std::string_view text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

}  // namespace

TerminalAnswers ParseTerminalAnswers(std::string_view bytes) {
  TerminalAnswers a;
  size_t i = 0;
  while ((i = bytes.find('\x1b', i)) != std::string_view::npos && i + 1 < bytes.size()) {
    const char kind = bytes[i + 1];
    if (kind == '_') {
      // APC G keys ; message ST: the kitty answer to our id.
      const size_t end = bytes.find("\x1b\\", i + 2);
      if (end == std::string_view::npos) break;
      const std::string_view body = bytes.substr(i + 2, end - i - 2);
      const size_t semi = body.find(';');
      if (body.size() > 1 && body[0] == 'G' && semi != std::string_view::npos) {
        bool ours = false;
        for (std::string_view key : Split(body.substr(1, semi - 1), ','))
          if (key == "i=31") ours = true;
        if (ours && body.substr(semi + 1) == "OK") a.kitty = true;
      }
      i = end + 2;
    } else if (kind == '[') {
      // CSI parameters, intermediates, one final byte.
      size_t j = i + 2;
      while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
      const std::string_view params = bytes.substr(i + 2, j - i - 2);
      while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
      if (j >= bytes.size()) break;
      const char final = bytes[j];
      if (final < 0x40 || final > 0x7E) {  // broken: look again from the next byte
        i += 1;
        continue;
      }
      if (final == 'c' && j == i + 2 + params.size() && !params.empty() && params[0] == '?') {
        a.answered = true;
        for (std::string_view p : Split(params.substr(1), ';'))
          if (p == "4") a.sixel = true;
      } else if (final == 'S' && !params.empty() && params[0] == '?') {
        const std::vector<std::string_view> p = Split(params.substr(1), ';');
        int item = 0, status = 1, w = 0, h = 0;
        if (p.size() == 4 && ParseInt(p[0], item) && item == 2 && ParseInt(p[1], status) && status == 0 &&
            ParseInt(p[2], w) && ParseInt(p[3], h) && w >= 1 && h >= 1) {
          a.sixelWidth = w;
          a.sixelHeight = h;
        }
      } else if (final == 't') {
        const std::vector<std::string_view> p = Split(params, ';');
        int kind6 = 0, h = 0, w = 0;
        if (p.size() == 3 && ParseInt(p[0], kind6) && kind6 == 6 && ParseInt(p[1], h) && ParseInt(p[2], w) && h >= 1 &&
            h <= 1000 && w >= 1 && w <= 1000) {
          a.cellHeight = h;
          a.cellWidth = w;
        }
      }
      i = j + 1;
    } else {
      i += 1;
    }
  }
  if (!a.answered) return TerminalAnswers{};
  return a;
}

TerminalAnswers AskTerminal(int in, int out, int timeoutMs) {
  const std::string_view ask = TerminalQuestions();
  size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (done < ask.size()) {
    const ssize_t n = ::write(out, ask.data() + done, ask.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      return {};
  }
  std::string got;
  TerminalAnswers answers;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd = {in, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(fd.revents & POLLIN)) break;
    char buffer[256];
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() > 4096) break;  // no answer is that long: garbage
    answers = ParseTerminalAnswers(got);
    if (answers.answered) break;
  }
  return answers;
}

PixelProtocol ChoosePixelProtocol(const TerminalAnswers& answers, PixelsWanted wanted, const std::string& term,
                                  bool multiplexer) {
  if (wanted == PixelsWanted::Force) return answers.kitty ? PixelProtocol::Kitty : PixelProtocol::Sixel;
  const bool inside = multiplexer || term.rfind("screen", 0) == 0 || term.rfind("tmux", 0) == 0;
  if (inside || !answers.answered) return PixelProtocol::None;
  if (answers.kitty) return PixelProtocol::Kitty;
  if (answers.sixel) return PixelProtocol::Sixel;
  return PixelProtocol::None;
}

// ---- Where the picture goes ---------------------------------------------------

PixelLayout ChoosePixelLayout(PixelProtocol protocol, int columns, int rows, int cellWidth, int cellHeight,
                              int largestWidth, int largestHeight) {
  PixelLayout l;
  l.cellWidth = cellWidth;
  l.cellHeight = cellHeight;
  l.columns = columns;
  l.rows = rows;
  if (protocol == PixelProtocol::None || cellWidth < 1 || cellHeight < 1 || cellWidth > 1000 || cellHeight > 1000 ||
      columns < 1 || rows < 2 || columns > 10000 || rows > 10000)
    return l;
  const int usableRows = protocol == PixelProtocol::Sixel ? rows - 1 : rows;
  const int width = columns * cellWidth, height = usableRows * cellHeight;
  int scale = std::min(width / kPictureWidth, height / kPictureHeight);
  if (largestWidth > 0 && largestHeight > 0)
    scale = std::min({scale, largestWidth / kPictureWidth, largestHeight / kPictureHeight});
  if (scale < 1) return l;
  l.fits = true;
  l.scale = scale;
  const int w = kPictureWidth * scale, h = kPictureHeight * scale;
  if (protocol == PixelProtocol::Sixel) {
    l.x = (columns - (w + cellWidth - 1) / cellWidth) / 2 * cellWidth;
    l.y = (usableRows - (h + cellHeight - 1) / cellHeight) / 2 * cellHeight;
  } else {
    l.x = (width - w) / 2;
    l.y = (height - h) / 2;
  }
  return l;
}

// ---- What changed ---------------------------------------------------------------

std::vector<int> ChangedTiles(const VideoFrame& before, const VideoFrame& after) {
  std::vector<int> tiles;
  constexpr size_t kTileBytes = 2 * kTileCells;
  for (int row = 0; row < 50; ++row) {
    if (std::memcmp(&before[160 * row], &after[160 * row], 160) == 0) continue;
    for (int t = 0; t < kTilesPerRow; ++t) {
      const size_t at = 160 * row + kTileBytes * t;
      if (std::memcmp(&before[at], &after[at], kTileBytes) != 0) tiles.push_back(row * kTilesPerRow + t);
    }
  }
  return tiles;
}

std::vector<Rect> ChangedRuns(const VideoFrame& before, const VideoFrame& after) {
  std::vector<Rect> runs;
  // Cells apart by fewer unchanged ones than this go in one run: an image's
  // own header costs about as much as sending a few cells again.
  constexpr int kGap = 4;
  for (int row = 0; row < 50; ++row) {
    if (std::memcmp(&before[160 * row], &after[160 * row], 160) == 0) continue;
    int first = -1, last = -1;
    for (int column = 0; column <= 80; ++column) {
      const int at = 2 * (80 * row + column);
      const bool changed = column < 80 && (before[at] != after[at] || before[at + 1] != after[at + 1]);
      if (changed) {
        if (first >= 0 && column - last > kGap) {
          runs.push_back({8 * first, 8 * row, 8 * (last - first + 1), 8});
          first = -1;
        }
        if (first < 0) first = column;
        last = column;
      } else if (column == 80 && first >= 0) {
        runs.push_back({8 * first, 8 * row, 8 * (last - first + 1), 8});
      }
    }
  }
  return runs;
}

std::vector<int> ChangedRows(const VideoFrame& before, const VideoFrame& after) {
  std::vector<int> rows;
  for (int row = 0; row < 50; ++row)
    if (std::memcmp(&before[160 * row], &after[160 * row], 160) != 0) rows.push_back(row);
  return rows;
}

// ---- The bytes of an update -----------------------------------------------------

namespace {

void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

// One kitty image of the picture's part at (px, py), w x h in picture pixels,
// placed with its corner at the terminal's pixel where it belongs.
void AppendKittyImage(std::string& out, int id, int z, const PixelLayout& l, const std::vector<uint8_t>& pixels,
                      const Palette16& colours, int px, int py, int w, int h) {
  const int s = l.scale, ow = w * s, oh = h * s;
  std::vector<uint8_t> part(static_cast<size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    uint8_t* to = &part[static_cast<size_t>(y) * ow];
    if (y % s) {  // the line above again
      std::memcpy(to, to - ow, static_cast<size_t>(ow));
      continue;
    }
    const uint8_t* line = &pixels[static_cast<size_t>(py + y / s) * kPictureWidth + px];
    for (int x = 0; x < w; ++x, to += s) std::memset(to, line[x] & 15, static_cast<size_t>(s));
  }
  // The tiles are small and sent often: zlib's fastest level.
  const std::vector<uint8_t> png = EncodePng(ow, oh, part, colours, 1);
  if (png.empty()) return;
  const int x = l.x + px * s, y = l.y + py * s;
  AppendMove(out, y / l.cellHeight, x / l.cellWidth);
  const std::string control = "a=T,f=100,q=2,C=1,i=" + std::to_string(id) + ",p=1,z=" + std::to_string(z) +
                              ",X=" + std::to_string(x % l.cellWidth) + ",Y=" + std::to_string(y % l.cellHeight);
  out += KittyCommand(control, png);
}

}  // namespace

std::string EncodePixelUpdate(PixelProtocol protocol, const PixelLayout& layout, const std::vector<uint8_t>& pixels,
                              const Palette16& colours, const VideoFrame& before, const VideoFrame& after, bool whole) {
  std::string out;
  if (!layout.fits || pixels.size() < size_t{kPictureWidth} * kPictureHeight) return out;
  if (protocol == PixelProtocol::Kitty) {
    if (whole) {
      // The tiles go (their data too), the picture under them is replaced.
      out += "\x1b_Ga=d,d=Z,z=1,q=2\x1b\\";
      AppendKittyImage(out, 1, 0, layout, pixels, colours, 0, 0, kPictureWidth, kPictureHeight);
      return out;
    }
    for (int tile : ChangedTiles(before, after))
      AppendKittyImage(out, 2 + tile, 1, layout, pixels, colours, (tile % kTilesPerRow) * kTileCells * 8,
                       (tile / kTilesPerRow) * 8, kTileCells * 8, 8);
    return out;
  }
  if (protocol != PixelProtocol::Sixel) return out;
  const std::vector<Rect> parts =
      whole ? std::vector<Rect>{{0, 0, kPictureWidth, kPictureHeight}} : ChangedRuns(before, after);
  const int width = kPictureWidth * layout.scale, height = kPictureHeight * layout.scale;
  for (const SixelSpan& span : SixelSpans(parts, layout)) {
    // The span in the picture's scaled pixels, from the corner of its first cell.
    const int top = std::max(0, span.first * layout.cellHeight - layout.y);
    const int bottom = std::min(height, span.end * layout.cellHeight - layout.y);
    const int left = std::max(0, span.left * layout.cellWidth - layout.x);
    const int right = std::min(width, span.right * layout.cellWidth - layout.x);
    if (top >= bottom || left >= right) continue;
    AppendMove(out, span.first, span.left);
    out += EncodeSixel(pixels, colours, layout.scale, top, bottom, left, right);
  }
  return out;
}

// ---- The presenter --------------------------------------------------------------

namespace {

// About 30 frames a second at most, as the cell screen's and the window's.
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
constexpr int kLongestSleepMs = 100;  // cells shown live (the status lamp) are looked at this often

std::mutex lifeLock;
std::atomic<bool> active{false};
std::atomic<bool> stopping{false};
std::condition_variable wakePresenter;
std::mutex wakeLock;
std::thread presenter;
PixelSources source{};
PixelProtocol protocol = PixelProtocol::None;
bool asked = false;
TerminalAnswers answers;
TerminalShadow cellShadow;  // the cells' when the picture does not fit, prepared at the take

// The terminal's size in cells and its cells' size in pixels: the kernel's
// pixel fields where the terminal fills them (they follow a resize), else
// the size it answered.
void TerminalPixels(int& columns, int& rows, int& cellWidth, int& cellHeight) {
  winsize size{};
  columns = 80;
  rows = 50;
  cellWidth = answers.cellWidth;
  cellHeight = answers.cellHeight;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  columns = size.ws_col;
  rows = size.ws_row;
  if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
    cellWidth = size.ws_xpixel / size.ws_col;
    cellHeight = size.ws_ypixel / size.ws_row;
  }
}

void PresentLoop() {
  VideoFrame frame{}, shown{};
  Palette16 colours{}, shownColours{};
  std::vector<uint8_t> pixels(size_t{kPictureWidth} * kPictureHeight, 0);
  TerminalShadow& cells = cellShadow;
  std::string cellBytes;
  PixelLayout shownLayout;
  bool pixelsShown = false, cellsShown = false;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> wait(wakeLock);
  while (!stopping.load()) {
    wait.unlock();
    if (!ConsoleScreenShowing()) ConsoleRecheck();
    if (ConsoleTakeRedraw()) pixelsShown = cellsShown = false;
    int due = -1;
    if (ConsoleScreenShowing()) {
      int columns = 80, rows = 50, cw = 0, ch = 0;
      TerminalPixels(columns, rows, cw, ch);
      const PixelLayout layout =
          protocol == PixelProtocol::Sixel
              ? ChoosePixelLayout(protocol, columns, rows, cw, ch, answers.sixelWidth, answers.sixelHeight)
              : ChoosePixelLayout(protocol, columns, rows, cw, ch);
      source.frames(frame, colours);
      try {
        std::string bytes;
        if (!layout.fits) {
          // Too small for the picture: the cells, with their hint.
          if (pixelsShown || !cellsShown) {
            if (pixelsShown && protocol == PixelProtocol::Kitty) bytes += KittyDeleteAll();
            cells.valid = false;
          }
          pixelsShown = false;
          cellsShown = true;
          RenderTerminalFrame(frame, colours, cells, columns, rows, cellBytes);
          bytes += cellBytes;
        } else {
          bool whole = !pixelsShown || layout != shownLayout || colours != shownColours;
          if (!pixelsShown || layout != shownLayout) {
            // A new place for the picture: what stood elsewhere goes.
            if (protocol == PixelProtocol::Kitty) bytes += KittyDeleteAll();
            bytes += "\x1b[0m\x1b[2J";
          }
          if (whole) {
            source.pixels(frame.data(), pixels, 0, 50);
          } else {
            for (int row : ChangedRows(shown, frame)) source.pixels(frame.data(), pixels, row, row + 1);
          }
          if (whole || frame != shown)
            bytes += EncodePixelUpdate(protocol, layout, pixels, colours, shown, frame, whole);
          pixelsShown = true;
          cellsShown = false;
          shownLayout = layout;
          shown = frame;
          shownColours = colours;
        }
        if (!bytes.empty() && !stopping.load() && !ConsoleWriteScreen(bytes)) pixelsShown = cellsShown = false;
      } catch (const std::bad_alloc&) {
        // No memory for this frame (a resource limit): the next one is
        // whole; the program's own thread meets the limit and ends.
        pixelsShown = cellsShown = false;
      }
      due = source.nextDueMs ? source.nextDueMs(kLongestSleepMs) : -1;
    }
    next = std::chrono::steady_clock::now() +
           std::max<std::chrono::milliseconds>(kFramePeriod, std::chrono::milliseconds(due));
    wait.lock();
    wakePresenter.wait_until(wait, next, [] { return stopping.load(); });
  }
}

}  // namespace

bool PixelsActive() { return active.load(); }

bool PixelsTake(const PixelSources& sources, GlyphSource glyphs, PixelsWanted wanted, const std::string& term,
                bool multiplexer) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load()) return true;
  if (!sources.frames || !sources.pixels || !glyphs || !::isatty(STDOUT_FILENO)) return false;
  // Decided from the names alone: terminfo is not read here (under a tight
  // memory limit its failure must stay the cell screen's to report).
  const bool inside = multiplexer || term.rfind("screen", 0) == 0 || term.rfind("tmux", 0) == 0;
  if (wanted == PixelsWanted::Ask && inside) return false;  // not even asked: the answers would be the multiplexer's
  if (!TerminalPrepareScreen(cellShadow) || !ConsoleTakeScreen()) return false;
  if (!asked && ::isatty(STDIN_FILENO) && !KeyboardReading() && ConsoleTakeKeys() && ConsoleKeysLive() &&
      ConsoleScreenShowing()) {
    // Once a run, before the key reader runs (it would take the answers for
    // keys), with raw input without echo, so the answers show nowhere; and
    // only in the foreground: a read from the background would stop the job.
    asked = true;
    answers = AskTerminal(STDIN_FILENO, STDOUT_FILENO, kAskTimeoutMs);
  }
  protocol = ChoosePixelProtocol(answers, wanted, term, multiplexer);
  if (protocol == PixelProtocol::None) return false;
  source = sources;
  ApproximateCustomGlyphs(glyphs);
  ConsoleSetLeaveBytes(protocol == PixelProtocol::Kitty ? KittyDeleteAll() : std::string_view());
  stopping.store(false);
  active.store(true);
  try {
    presenter = std::thread(PresentLoop);
  } catch (const std::system_error&) {
    active.store(false);
    ConsoleSetLeaveBytes({});
    return false;
  }
  return true;
}

void PixelsGiveBack() {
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
  ConsoleReleaseScreen();  // the images deleted (the leave bytes), the area cleared
  ConsoleSetLeaveBytes({});
}

}  // namespace pc::host
