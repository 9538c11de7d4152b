#pragma once
// The window end of the stand-in VGA: the 640x400 picture the adapter scans
// out, in a window of its own (SDL2's video, opened at run time), scaled by
// whole numbers with a black border; only the cells that change are drawn
// again, straight into the window's surface.
// The window's thread creates it, draws it and takes its events (SDL wants
// all three on one thread); its keys go into the keyboard's queue.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/frame.h"
#include "pc/host/terminal.h"

union SDL_Event;

namespace pc::host {

// Where the window's pictures come from, and what it tells.
struct WindowSources {
  FrameSource frames;
  // 640x400 colour numbers 0..15 of a frame, as the adapter scans it out:
  // cell rows firstRow..endRow-1 drawn anew, the others left as they were.
  void (*pixels)(const uint8_t* cells, std::vector<uint8_t>& out, int firstRow, int endRow);
  // The raw bytes of the song name the frame shows (any bytes; made safe here).
  std::string (*title)(const VideoFrame& frame);
  // Milliseconds until the next frame is due (at most the given longest);
  // -1 when the frame may change at any time. The window sleeps till then.
  int (*nextDueMs)(int longest);
  // The user closed the window; called on the window's thread. It may end
  // the program (and so call WindowGiveBack on that thread).
  void (*closed)();
};

// Opens the window and presents the frames on the window's thread. Waits
// until the window is open: false, with the reason for the user, when none
// can be (no SDL2, no display). Idempotent while open.
bool WindowTake(const WindowSources& sources, std::string* reason);
// Closes the window. Idempotent; any thread, the window's own included.
void WindowGiveBack();
bool WindowActive();

// ---- The parts, for tests ---------------------------------------------------

// Tests: SDL's offscreen or dummy driver is taken as a display (the window's
// wiring without one); otherwise they are refused, and the terminal stands in.
void AllowHeadlessWindowForTesting(bool on);

constexpr int kPictureWidth = 640, kPictureHeight = 400;

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};

// Where the picture goes in an output of width x height pixels: the largest
// whole scale that fits (at least 1), centred; a smaller output shows the
// picture's middle, cut, never blurred by a fractional scale.
Rect WindowViewport(int width, int height);

// The parts of the picture (in its pixels: whole cells, one span of a cell
// row each) where two frames differ.
std::vector<Rect> ChangedParts(const VideoFrame& before, const VideoFrame& after);

// A window surface's pixels, as SDL gives them (1 to 4 bytes a pixel).
struct Surface {
  uint8_t* pixels;
  int pitch, width, height, bytesPerPixel;
};
// Draws `part` of the 640x400 picture of colour numbers `pixels` into the
// surface, each colour number through `colours` (the surface's pixel values
// of the 16 colours), scaled and placed as `view` says, cut at the surface's
// edges. The surface part it covered is returned.
Rect WindowDraw(const std::vector<uint8_t>& pixels, const uint32_t (&colours)[16], const Rect& view, const Rect& part,
                const Surface& surface);

// What one window event means at the keyboard: the PC codes the terminal's
// decoder gives for the same key, appended to `codes`. True for the full
// screen key (Alt+Enter), which the window takes itself.
bool WindowEventKeys(const SDL_Event& event, std::vector<uint8_t>& codes);

// "Quavermill" and the song name, kept to printable ASCII.
std::string WindowTitleText(const std::string& songBytes);

}  // namespace pc::host
