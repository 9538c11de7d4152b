// The browser's end of the screen: the page's canvas stands in for the
// window. The page asks for a picture at each animation frame it paints
// (quav_web_frame, on the browser's own thread); the picture comes from the
// same frame source and the same renderer as the window's and the PNG's, as
// 640x400 RGBA pixels the page puts on the canvas as they are. Keys typed on
// the canvas come back through quav_web_key into the keyboard's queue.
#include <emscripten.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pc/host/keyboard.h"
#include "pc/host/window.h"

namespace pc::host {
namespace {

std::mutex lock;
bool active = false;
WindowSources sources{};
VideoFrame lastFrame{};
Palette16 lastColours{};
bool drawnOnce = false;
std::vector<uint8_t> indexed;
std::vector<uint8_t> rgba(kPictureWidth* kPictureHeight * 4);
std::string title;

}  // namespace

bool WindowTake(const WindowSources& given, std::string*) {
  std::lock_guard guard(lock);
  sources = given;
  active = true;
  drawnOnce = false;
  return true;
}

void WindowGiveBack() {
  std::lock_guard guard(lock);
  active = false;
}

bool WindowActive() {
  std::lock_guard guard(lock);
  return active;
}

}  // namespace pc::host

using namespace pc::host;

// 0: no screen (the program is not showing it); 1: the picture is as it
// was; 2: cell rows quav_web_rows() of the picture in quav_web_pixels are new.
// Only the rows that changed are drawn again, as in the window.
int firstRow = 0, endRow = 0;

extern "C" EMSCRIPTEN_KEEPALIVE int quav_web_frame() {
  std::lock_guard guard(lock);
  if (!active || !sources.frames) return 0;
  pc::VideoFrame frame;
  pc::Palette16 colours;
  sources.frames(frame, colours);
  int first = 0, end = 50;
  if (drawnOnce && colours == lastColours) {
    constexpr int kRowBytes = 160;
    while (first < 50 && std::memcmp(&frame[first * kRowBytes], &lastFrame[first * kRowBytes], kRowBytes) == 0) ++first;
    if (first == 50) return 1;
    while (std::memcmp(&frame[(end - 1) * kRowBytes], &lastFrame[(end - 1) * kRowBytes], kRowBytes) == 0) --end;
  }
  sources.pixels(frame.data(), indexed, first, end);
  if (indexed.size() < static_cast<size_t>(kPictureWidth * kPictureHeight)) return 1;
  for (int i = first * 8 * kPictureWidth; i < end * 8 * kPictureWidth; ++i) {
    const auto& c = colours[indexed[i] & 15];
    std::memcpy(&rgba[4 * i], c.data(), 3);
    rgba[4 * i + 3] = 255;
  }
  if (sources.title) title = WindowTitleText(sources.title(frame));
  lastFrame = frame;
  lastColours = colours;
  drawnOnce = true;
  firstRow = first;
  endRow = end;
  return 2;
}

// The cell rows drawn last: first * 256 + end.
extern "C" EMSCRIPTEN_KEEPALIVE int quav_web_rows() { return firstRow * 256 + endRow; }

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* quav_web_pixels() { return rgba.data(); }
extern "C" EMSCRIPTEN_KEEPALIVE const char* quav_web_title() { return title.c_str(); }

// A key typed on the canvas, as the PC's codes: one byte, or 0 and a scan
// code for an extended key.
extern "C" EMSCRIPTEN_KEEPALIVE void quav_web_key(int first, int second) {
  std::vector<uint8_t> codes{static_cast<uint8_t>(first)};
  if (first == 0) codes.push_back(static_cast<uint8_t>(second));
  KeyboardPush(codes);
}
