// The screen in a window. One thread owns the window: it creates it, takes
// its events and draws it, waking when the next frame is due (or on an
// event), at most about 30 times a second, to look whether the frame to show
// has changed; an unchanged frame
// costs one comparison of 8000 bytes and no drawing at all. A changed one
// redraws only its changed cells, scaled by this code straight into the
// window's surface, and sends only those to the display: a GPU renderer would
// redraw and send the whole window each time, which costs a display without
// a GPU (a virtual machine, a remote X, Xvfb) some 15 ms of CPU a frame.
#include "pc/host/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "pc/host/key_names.h"
#include "pc/host/keyboard.h"
#include "pc/host/sdl.h"

namespace pc::host {
namespace {

// About 30 frames a second, as the terminal's: the player's frames come with
// its 50 Hz ticks, and drawing every one of them would cost a third more CPU
// for meters that move no more smoothly to the eye.
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
// Cells shown live (the status lamp) are looked at least this often.
constexpr int kLongestSleepMs = 100;
constexpr auto kStopWait = std::chrono::seconds(2);

std::mutex lifeLock;
std::atomic<bool> active{false};
std::atomic<bool> stopping{false};
std::thread presenter;
std::shared_future<void> presenterDone;
const SdlLibrary* sdl = nullptr;

struct Window {
  SDL_Window* window = nullptr;
};

void Close(Window& w) {
  if (w.window) sdl->DestroyWindow(w.window);
  w = Window{};
  sdl->QuitSubSystem(SDL_INIT_VIDEO);
}

std::atomic<bool> headlessAllowed{false};

bool Open(Window& w, std::string& reason) {
  // The program takes its own signals; SDL must not turn them into events.
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A music player runs for hours: the screen saver is the user's business.
  sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  {
    // The caller waits for the window (WindowTake): nobody else writes now.
    QuietStderr quiet;
    if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
      reason = sdl->GetError();
      return false;
    }
  }
  // When no display opens, SDL goes on to drivers that show nothing.
  const char* driver = sdl->GetCurrentVideoDriver();
  const bool headless = !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  if (headless && !(driver && headlessAllowed.load())) {
    reason = "SDL could not open the display";
    sdl->QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // X has a surface of its own that takes updates of parts (shared memory);
  // elsewhere SDL's default (a texture) is the only surface there is.
  if (std::strcmp(driver, "x11") == 0) sdl->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Twice the picture when the desktop has room for it, else once.
  int scale = 1;
  SDL_Rect usable{};
  if (sdl->GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * kPictureWidth && usable.h >= 2 * kPictureHeight)
    scale = 2;
  w.window = sdl->CreateWindow("Quavermill", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, scale * kPictureWidth,
                               scale * kPictureHeight, SDL_WINDOW_RESIZABLE);
  if (!w.window || !sdl->GetWindowSurface(w.window)) {
    reason = sdl->GetError();
    Close(w);
    return false;
  }
  sdl->SetWindowMinimumSize(w.window, kPictureWidth, kPictureHeight);
  sdl->StartTextInput();
  return true;
}

void ToggleFullScreen(Window& w) {
  const bool full = (sdl->GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) != 0;
  sdl->SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Draws the parts (all of the window when `whole`) and sends them.
void Draw(Window& w, const std::vector<uint8_t>& pixels, const Palette16& colours, const std::vector<Rect>& parts,
          bool whole) {
  SDL_Surface* s = sdl->GetWindowSurface(w.window);  // made anew after a resize
  if (!s || !s->pixels || s->format->BytesPerPixel < 1 || s->format->BytesPerPixel > 4) return;
  const Surface surface{static_cast<uint8_t*>(s->pixels), s->pitch, s->w, s->h, s->format->BytesPerPixel};
  uint32_t table[16];
  for (int i = 0; i < 16; ++i) table[i] = sdl->MapRGB(s->format, colours[i][0], colours[i][1], colours[i][2]);
  const Rect view = WindowViewport(s->w, s->h);
  std::vector<SDL_Rect> sent;
  if (whole) {
    const uint32_t black = sdl->MapRGB(s->format, 0, 0, 0);
    for (int y = 0; y < s->h; ++y) {
      uint8_t* row = surface.pixels + static_cast<size_t>(y) * s->pitch;
      for (int x = 0; x < s->w; ++x) std::memcpy(row + x * surface.bytesPerPixel, &black, surface.bytesPerPixel);
    }
    WindowDraw(pixels, table, view, {0, 0, kPictureWidth, kPictureHeight}, surface);
    sent.push_back({0, 0, s->w, s->h});
  } else {
    for (const Rect& part : parts) {
      const Rect done = WindowDraw(pixels, table, view, part, surface);
      if (done.w > 0 && done.h > 0) sent.push_back({done.x, done.y, done.w, done.h});
    }
  }
  if (!sent.empty()) sdl->UpdateWindowSurfaceRects(w.window, sent.data(), static_cast<int>(sent.size()));
}

void PresentLoop(Window w, WindowSources sources) {
  VideoFrame frame{}, shown{};
  Palette16 colours{}, shownColours{};
  std::vector<uint8_t> pixels;
  std::string title = "Quavermill";
  bool haveShown = false, whole = true;
  std::vector<uint8_t> codes;
  auto next = std::chrono::steady_clock::now();
  while (!stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    // Rounded up: a wait that ends a fraction of a millisecond early would
    // otherwise turn into polls until the moment comes.
    const int timeout =
        static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    SDL_Event event;
    bool got = sdl->WaitEventTimeout(&event, timeout) != 0;
    while (got && !stopping.load()) {
      if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        if (sources.closed) sources.closed();
        stopping.store(true);
        break;
      }
      if (event.type == SDL_WINDOWEVENT) whole = true;  // exposed, resized, shown...
      codes.clear();
      if (WindowEventKeys(event, codes)) ToggleFullScreen(w);
      if (!codes.empty()) KeyboardPush(codes);
      got = sdl->PollEvent(&event) != 0;
    }
    if (stopping.load()) break;
    if (std::chrono::steady_clock::now() < next) continue;
    sources.frames(frame, colours);
    std::vector<Rect> parts;
    if (!haveShown || colours != shownColours) {
      whole = true;
    } else if (frame != shown) {
      parts = ChangedParts(shown, frame);
    }
    if (!haveShown || frame != shown) {
      // Only the cell rows that changed (a new font comes with a new screen).
      if (whole || parts.empty())
        sources.pixels(frame.data(), pixels, 0, 50);
      else
        for (const Rect& part : parts) sources.pixels(frame.data(), pixels, part.y / 8, part.y / 8 + 1);
      const std::string wanted = WindowTitleText(sources.title ? sources.title(frame) : std::string());
      if (wanted != title) {
        title = wanted;
        sdl->SetWindowTitle(w.window, title.c_str());
      }
    }
    haveShown = true;
    shown = frame;
    shownColours = colours;
    if (whole || !parts.empty()) Draw(w, pixels, colours, parts, whole);
    whole = false;
    // The next look: when the next frame is due, but not sooner than a
    // frame period after this one.
    const int due = sources.nextDueMs ? sources.nextDueMs(kLongestSleepMs) : -1;
    next = std::chrono::steady_clock::now() +
           std::max<std::chrono::milliseconds>(kFramePeriod, std::chrono::milliseconds(due));
  }
  Close(w);
}

}  // namespace

bool WindowActive() { return active.load(); }

void AllowHeadlessWindowForTesting(bool on) { headlessAllowed.store(on); }

bool WindowTake(const WindowSources& sources, std::string* reason) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load()) return true;
  std::string why;
  if (!sources.frames || !sources.pixels) return false;
  if (!sdl && !(sdl = LoadSdl(&why))) {
    if (reason) *reason = why;
    return false;
  }
  // The window is made on its own thread (where its events will be taken),
  // and this waits to hear whether it opened.
  std::promise<std::string> opened;
  std::future<std::string> result = opened.get_future();
  std::promise<void> done;
  presenterDone = done.get_future().share();
  stopping.store(false);
  presenter = std::thread([sources, opened = std::move(opened), done = std::move(done)]() mutable {
    Window w;
    std::string failure;
    if (!Open(w, failure)) {
      opened.set_value(failure.empty() ? std::string("SDL could not open a window") : failure);
      done.set_value();
      return;
    }
    opened.set_value(std::string());
    PresentLoop(w, sources);
    done.set_value();
  });
  why = result.get();
  if (!why.empty()) {
    presenter.join();
    if (reason) *reason = why;
    return false;
  }
  active.store(true);
  return true;
}

void WindowGiveBack() {
  std::lock_guard<std::mutex> life(lifeLock);
  if (!active.exchange(false)) return;
  stopping.store(true);
  if (!presenter.joinable()) return;
  if (presenter.get_id() == std::this_thread::get_id()) {
    // Closing the window ended the program: the process goes with it.
    presenter.detach();
    return;
  }
  SDL_Event wake{};
  wake.type = SDL_USEREVENT;
  sdl->PushEvent(&wake);
  // A window thread that is itself ending the program (its close came at
  // the same moment) is not waited for long: the process ends either way.
  if (presenterDone.wait_for(kStopWait) == std::future_status::ready)
    presenter.join();
  else
    presenter.detach();
}

Rect WindowViewport(int width, int height) {
  const int scale = std::max(1, std::min(width / kPictureWidth, height / kPictureHeight));
  const int w = kPictureWidth * scale, h = kPictureHeight * scale;
  return {(width - w) / 2, (height - h) / 2, w, h};
}

std::vector<Rect> ChangedParts(const VideoFrame& before, const VideoFrame& after) {
  std::vector<Rect> parts;
  for (int row = 0; row < 50; ++row) {
    if (std::memcmp(&before[160 * row], &after[160 * row], 160) == 0) continue;
    int first = -1, last = -1;
    for (int column = 0; column < 80; ++column) {
      const int at = 2 * (80 * row + column);
      if (before[at] == after[at] && before[at + 1] == after[at + 1]) continue;
      if (first < 0) first = column;
      last = column;
    }
    if (first >= 0) parts.push_back({8 * first, 8 * row, 8 * (last - first + 1), 8});
  }
  return parts;
}

Rect WindowDraw(const std::vector<uint8_t>& pixels, const uint32_t (&colours)[16], const Rect& view, const Rect& part,
                const Surface& surface) {
  if (pixels.size() < size_t{kPictureWidth} * kPictureHeight || view.w < kPictureWidth) return {0, 0, 0, 0};
  const int scale = view.w / kPictureWidth;
  const int bpp = surface.bytesPerPixel;
  // The part in surface pixels, cut at the surface's edges.
  const int x0 = std::max(0, view.x + part.x * scale), y0 = std::max(0, view.y + part.y * scale);
  const int x1 = std::min(surface.width, view.x + (part.x + part.w) * scale);
  const int y1 = std::min(surface.height, view.y + (part.y + part.h) * scale);
  if (x0 >= x1 || y0 >= y1) return {0, 0, 0, 0};
  const size_t rowBytes = static_cast<size_t>(x1 - x0) * bpp;
  for (int y = y0; y < y1; ++y) {
    uint8_t* out = surface.pixels + static_cast<size_t>(y) * surface.pitch + static_cast<size_t>(x0) * bpp;
    if (y > y0 && (y - view.y) % scale != 0) {  // the line above again
      std::memcpy(out, out - surface.pitch, rowBytes);
      continue;
    }
    const uint8_t* source = &pixels[static_cast<size_t>((y - view.y) / scale) * kPictureWidth];
    int sx = (x0 - view.x) / scale, phase = (x0 - view.x) % scale;
    for (int x = x0; x < x1; ++x, out += bpp) {
      // The low bytes of a pixel value are the pixel on this little-endian host.
      if (bpp == 4)
        std::memcpy(out, &colours[source[sx] & 15], 4);
      else
        std::memcpy(out, &colours[source[sx] & 15], bpp);
      if (++phase == scale) {
        phase = 0;
        ++sx;
      }
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool WindowEventKeys(const SDL_Event& event, std::vector<uint8_t>& codes) {
  // The codes are the terminal decoder's (keyboard.cpp), from the one key
  // table: letters and digits as themselves, the signs and the named keys
  // as their rows say.
  if (event.type == SDL_TEXTINPUT) {
    const char* text = event.text.text;
    if (text[0] == '\0' || text[1] != '\0') return false;  // one ASCII character, nothing else
    const char c = text[0];
    const KeyName* sign = FindKeyName(std::string_view(&c, 1));
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (sign && sign->windowKey == 0 && sign->codeCount == 1 && sign->codes[0] == static_cast<uint8_t>(c)))
      codes.push_back(static_cast<uint8_t>(c));
    return false;
  }
  if (event.type != SDL_KEYDOWN) return false;
  const SDL_Keycode key = event.key.keysym.sym;
  const uint16_t mods = event.key.keysym.mod;
  if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mods & KMOD_ALT)) return !event.key.repeat;
  if (mods & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) return false;
  for (const KeyName& named : KeyNames()) {
    if (named.windowKey == 0 || named.windowKey != key) continue;
    codes.insert(codes.end(), named.codes.begin(), named.codes.begin() + named.codeCount);
    break;
  }
  return false;
}

}  // namespace pc::host
