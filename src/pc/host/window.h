#pragma once
// The window end of the stand-in VGA: the 640x400 picture the adapter scans
// out, in a window of its own (SDL2's video, opened at run time), scaled by
// whole numbers with a black border, redrawn only when the frame changes.
// The window's thread creates it, draws it and takes its events (SDL wants
// all three on one thread); its keys go into the keyboard's queue.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/frame.h"
#include "pc/host/terminal.h"

union SDL_Event;

namespace pc::host {

// 640x400 colour numbers 0..15 of a frame, as the adapter scans it out.
using PixelSource = std::vector<uint8_t> (*)(const uint8_t* cells);
// The raw bytes of the song name the frame shows (any bytes; made safe here).
using TitleSource = std::string (*)(const VideoFrame& frame);

struct WindowActions {
  // The user closed the window; called on the window's thread. It may end
  // the program (and so call WindowGiveBack on that thread).
  void (*closed)();
};

// Opens the window and presents `frames` through `pixels` on the window's
// thread. Waits until the window is open: false, with the reason for the
// user, when none can be (no SDL2, no display). Idempotent while open.
bool WindowTake(FrameSource frames, PixelSource pixels, TitleSource title, const WindowActions& actions,
                std::string* reason);
// Closes the window. Idempotent; any thread, the window's own included.
void WindowGiveBack();
bool WindowActive();

// ---- The parts, for tests ---------------------------------------------------

constexpr int kPictureWidth = 640, kPictureHeight = 400;

// The picture in ARGB8888 (what the window's texture is given): each colour
// number through the 16 colours, opaque. `argb` holds 640x400 values.
void WindowFill(const std::vector<uint8_t>& pixels, const Palette16& colours, uint32_t* argb);

// Where the picture goes in an output of width x height pixels: the largest
// whole scale that fits (at least 1), centred; a smaller output shows the
// picture's middle, cut, never blurred by a fractional scale.
struct Viewport {
  int x, y, w, h;
  bool operator==(const Viewport&) const = default;
};
Viewport WindowViewport(int width, int height);

// What one window event means at the keyboard: the PC codes the terminal's
// decoder gives for the same key, appended to `codes`. True for the full
// screen key (Alt+Enter), which the window takes itself.
bool WindowEventKeys(const SDL_Event& event, std::vector<uint8_t>& codes);

// "Quavermill" and the song name, kept to printable ASCII.
std::string WindowTitleText(const std::string& songBytes);

}  // namespace pc::host
