#pragma once
// The terminal's pixels end of the stand-in VGA: the adapter's real 640x400
// picture (the one renderer the window and the PNG snapshot use) shown in a
// terminal that can show pixels, through the kitty graphics protocol or
// sixel, scaled by whole numbers and centred. Whether the terminal can is
// asked once, at the first take, with a short time-out; a terminal that does
// not answer, or answers late or garbled, keeps the cell screen. A terminal
// too small for the picture at scale 1 gets the cell screen (and its hint)
// until it grows again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/frame.h"
#include "pc/host/terminal.h"
#include "pc/host/window.h"

namespace pc::host {

// Where the pictures come from (as the window's).
struct PixelSources {
  FrameSource frames;
  // 640x400 colour numbers 0..15 of a frame, cell rows firstRow..endRow-1
  // drawn anew, the others left as they were.
  void (*pixels)(const uint8_t* cells, std::vector<uint8_t>& out, int firstRow, int endRow);
  // Milliseconds until the next frame is due (at most the given longest);
  // -1 when the frame may change at any time.
  int (*nextDueMs)(int longest);
};

// How the presenter is wanted: Ask shows pixels only where the terminal says
// it can (and never inside GNU screen or tmux, which do not pass the
// protocols on); Force shows them even where it did not answer (kitty where
// it answered the kitty query, else sixel).
enum class PixelsWanted : uint8_t { Ask, Force };

// Takes the screen with pixels when the terminal can show them: false (and
// nothing taken) when it cannot, so the caller presents the cells instead.
// `term` is TERM, `multiplexer` that the host settings say the program runs
// inside tmux or GNU screen. The terminal is asked at most once a run.
bool PixelsTake(const PixelSources& sources, GlyphSource glyphs, PixelsWanted wanted, const std::string& term,
                bool multiplexer);
// Stops presenting, deletes the images (kitty) or clears them (sixel) and
// gives the screen back. Idempotent; any thread.
void PixelsGiveBack();
bool PixelsActive();

// ---- The parts, for tests ---------------------------------------------------

enum class PixelProtocol : uint8_t { None, Kitty, Sixel };

// What the terminal said to the questions.
struct TerminalAnswers {
  bool answered = false;                // its primary device attributes came: every answer before them is in
  bool kitty = false;                   // the kitty graphics query came back OK
  bool sixel = false;                   // the device attributes list 4
  int cellWidth = 0, cellHeight = 0;    // from ESC [ 16 t's answer; 0 when not given
  int sixelWidth = 0, sixelHeight = 0;  // the largest sixel image it takes; 0 when not given
};
// The questions: the kitty graphics query, the cell size, the largest sixel
// image, then the primary device attributes, which every terminal answers,
// and answers last.
std::string_view TerminalQuestions();
// Reads the answers out of the bytes that came back. Anything it does not
// know is skipped; answers without the device attributes count as none.
TerminalAnswers ParseTerminalAnswers(std::string_view bytes);
// Asks the terminal on `out` and reads `in` (raw, no echo) until the device
// attributes come or `timeoutMs` passes. Every byte read is consumed here.
TerminalAnswers AskTerminal(int in, int out, int timeoutMs);
constexpr int kAskTimeoutMs = 200;

// The protocol to use: kitty where the kitty query was answered, sixel where
// the attributes list it; nothing inside a multiplexer (`term` names one or
// `multiplexer` is set) unless forced; forced, kitty else sixel.
PixelProtocol ChoosePixelProtocol(const TerminalAnswers& answers, PixelsWanted wanted, const std::string& term,
                                  bool multiplexer);

// Where the picture goes in a terminal of columns x rows cells of cellWidth x
// cellHeight pixels.
struct PixelLayout {
  bool fits = false;  // false: too small (or no pixel size known); the cells are shown
  int scale = 1;
  int x = 0, y = 0;  // the picture's top-left corner in the terminal's pixels
  int cellWidth = 0, cellHeight = 0;
  int columns = 0, rows = 0;
  bool operator==(const PixelLayout&) const = default;
};
// The largest whole scale that fits, centred: kitty to the pixel; sixel to
// the cell (an image starts at a cell's corner), above the last row (a sixel
// image that reaches the last row would scroll the screen). A terminal's
// largest image, where given, bounds the scale.
PixelLayout ChoosePixelLayout(PixelProtocol protocol, int columns, int rows, int cellWidth, int cellHeight,
                              int largestWidth = 0, int largestHeight = 0);

// The kitty picture: one image under everything (id 1), sent when the whole
// picture is; tiles of 10 cells by one cell row over it (ids 2..401), each
// replaced by its id when one of its cells changes.
constexpr int kTileCells = 10, kTilesPerRow = 80 / kTileCells, kTiles = kTilesPerRow * 50;
// The tiles (row * kTilesPerRow + tile) whose cells differ between two frames.
std::vector<int> ChangedTiles(const VideoFrame& before, const VideoFrame& after);
// The cell rows (0..49) whose cells differ.
std::vector<int> ChangedRows(const VideoFrame& before, const VideoFrame& after);
// The changed cells as runs of a cell row (in the picture's pixels), cells
// apart by a few unchanged ones in one run.
std::vector<Rect> ChangedRuns(const VideoFrame& before, const VideoFrame& after);
// What a sixel update covers for changed parts of the picture (in its
// pixels): terminal rows [first, end) and columns [left, right), parts that
// share terminal rows and columns merged into one.
struct SixelSpan {
  int first, end, left, right;
  bool operator==(const SixelSpan&) const = default;
};
std::vector<SixelSpan> SixelSpans(const std::vector<Rect>& parts, const PixelLayout& layout);

// The bytes of one update: the whole picture when `whole` (a new layout, new
// colours, a redraw), else the changed tiles (kitty) or rows (sixel) between
// `before` and `after`. `pixels` is `after`'s picture, drawn at least where
// it changed.
std::string EncodePixelUpdate(PixelProtocol protocol, const PixelLayout& layout, const std::vector<uint8_t>& pixels,
                              const Palette16& colours, const VideoFrame& before, const VideoFrame& after, bool whole);
// What removes every image (kitty) before the screen is cleared.
std::string_view KittyDeleteAll();

// Sixel: the picture at `scale`, its rows [top, end) and columns [left,
// right) (in scaled pixels; right -1: the full width), as one DCS image with
// the registers of the colours it uses, in percent. The fast encoder and its
// plain twin give the same bytes.
std::string EncodeSixel(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top, int end,
                        int left = 0, int right = -1);
std::string EncodeSixelPlain(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top, int end,
                             int left = 0, int right = -1);

// Kitty: a graphics command with `control` keys and `payload` sent in
// base64, in chunks of 4096 characters (m=1 on all but the last). The fast
// one encodes chunk by chunk; its plain twin encodes it whole, then splits.
std::string KittyCommand(std::string_view control, const std::vector<uint8_t>& payload);
std::string KittyCommandPlain(std::string_view control, const std::vector<uint8_t>& payload);
std::string Base64(const uint8_t* data, size_t size);
std::string Base64Plain(const uint8_t* data, size_t size);  // bit by bit

}  // namespace pc::host
