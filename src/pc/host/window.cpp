// The screen in a window. One thread owns the window: it creates it, takes
// its events and draws it, waking at most about 60 times a second (or on an
// event) to look whether the frame to show has changed; an unchanged frame
// costs one comparison of 8000 bytes and no drawing at all.
#include "pc/host/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "pc/host/keyboard.h"
#include "pc/host/sdl.h"

namespace pc::host {
namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(16);  // at most a display's 60 Hz
constexpr auto kStopWait = std::chrono::seconds(2);

std::mutex lifeLock;
std::atomic<bool> active{false};
std::atomic<bool> stopping{false};
std::thread presenter;
std::shared_future<void> presenterDone;
const SdlLibrary* sdl = nullptr;

struct Sources {
  FrameSource frames = nullptr;
  PixelSource pixels = nullptr;
  TitleSource title = nullptr;
  WindowActions actions{};
};

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
};

void Close(Window& w) {
  if (w.texture) sdl->DestroyTexture(w.texture);
  if (w.renderer) sdl->DestroyRenderer(w.renderer);
  if (w.window) sdl->DestroyWindow(w.window);
  w = Window{};
  sdl->QuitSubSystem(SDL_INIT_VIDEO);
}

bool Open(Window& w, std::string& reason) {
  // The program takes its own signals; SDL must not turn them into events.
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A music player runs for hours: the screen saver is the user's business.
  sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = sdl->GetError();
    return false;
  }
  // Twice the picture when the desktop has room for it, else once.
  int scale = 1;
  SDL_Rect usable{};
  if (sdl->GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * kPictureWidth &&
      usable.h >= 2 * kPictureHeight)
    scale = 2;
  w.window = sdl->CreateWindow("Quavermill", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, scale * kPictureWidth,
                               scale * kPictureHeight, SDL_WINDOW_RESIZABLE);
  if (w.window) {
    sdl->SetWindowMinimumSize(w.window, kPictureWidth, kPictureHeight);
    w.renderer = sdl->CreateRenderer(w.window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!w.renderer) w.renderer = sdl->CreateRenderer(w.window, -1, 0);
  }
  if (w.renderer)
    w.texture = sdl->CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kPictureWidth,
                                   kPictureHeight);
  if (!w.texture) {
    reason = sdl->GetError();
    Close(w);
    return false;
  }
  sdl->StartTextInput();
  return true;
}

void ToggleFullScreen(Window& w) {
  const bool full = (sdl->GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) != 0;
  sdl->SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Draw(Window& w) {
  int width = 0, height = 0;
  if (sdl->GetRendererOutputSize(w.renderer, &width, &height) != 0) return;
  const Viewport v = WindowViewport(width, height);
  const SDL_Rect target{v.x, v.y, v.w, v.h};
  sdl->SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  sdl->RenderClear(w.renderer);
  sdl->RenderCopy(w.renderer, w.texture, nullptr, &target);
  sdl->RenderPresent(w.renderer);
}

void PresentLoop(Window w, Sources sources) {
  VideoFrame frame{}, shown{};
  Palette16 colours{}, shownColours{};
  std::vector<uint32_t> argb(kPictureWidth * kPictureHeight);
  std::string title = "Quavermill";
  bool haveShown = false, redraw = true;
  std::vector<uint8_t> codes;
  auto next = std::chrono::steady_clock::now();
  while (!stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    const int timeout = static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
    SDL_Event event;
    bool got = sdl->WaitEventTimeout(&event, timeout) != 0;
    while (got && !stopping.load()) {
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        if (sources.actions.closed) sources.actions.closed();
        stopping.store(true);
        break;
      }
      if (event.type == SDL_WINDOWEVENT) redraw = true;  // exposed, resized, shown...
      codes.clear();
      if (WindowEventKeys(event, codes)) ToggleFullScreen(w);
      if (!codes.empty()) KeyboardPush(codes);
      got = sdl->PollEvent(&event) != 0;
    }
    if (stopping.load()) break;
    if (std::chrono::steady_clock::now() < next) continue;
    next = std::chrono::steady_clock::now() + kFramePeriod;
    sources.frames(frame, colours);
    if (!haveShown || frame != shown || colours != shownColours) {
      haveShown = true;
      shown = frame;
      shownColours = colours;
      WindowFill(sources.pixels(frame.data()), colours, argb.data());
      sdl->UpdateTexture(w.texture, nullptr, argb.data(), kPictureWidth * 4);
      redraw = true;
      const std::string wanted = WindowTitleText(sources.title ? sources.title(frame) : std::string());
      if (wanted != title) {
        title = wanted;
        sdl->SetWindowTitle(w.window, title.c_str());
      }
    }
    if (redraw) {
      redraw = false;
      Draw(w);
    }
  }
  Close(w);
}

}  // namespace

bool WindowActive() { return active.load(); }

bool WindowTake(FrameSource frames, PixelSource pixels, TitleSource title, const WindowActions& actions,
                std::string* reason) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (active.load()) return true;
  std::string why;
  if (!frames || !pixels) return false;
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
  const Sources sources{frames, pixels, title, actions};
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
  if (presenterDone.wait_for(kStopWait) == std::future_status::ready) presenter.join();
  else presenter.detach();
}

void WindowFill(const std::vector<uint8_t>& pixels, const Palette16& colours, uint32_t* argb) {
  uint32_t table[16];
  for (int i = 0; i < 16; ++i)
    table[i] = 0xFF000000u | (uint32_t{colours[i][0]} << 16) | (uint32_t{colours[i][1]} << 8) | colours[i][2];
  const size_t n = std::min<size_t>(pixels.size(), size_t{kPictureWidth} * kPictureHeight);
  for (size_t i = 0; i < n; ++i) argb[i] = table[pixels[i] & 15];
  for (size_t i = n; i < size_t{kPictureWidth} * kPictureHeight; ++i) argb[i] = table[0];
}

Viewport WindowViewport(int width, int height) {
  const int scale = std::max(1, std::min(width / kPictureWidth, height / kPictureHeight));
  const int w = kPictureWidth * scale, h = kPictureHeight * scale;
  return {(width - w) / 2, (height - h) / 2, w, h};
}

bool WindowEventKeys(const SDL_Event& event, std::vector<uint8_t>& codes) {
  // The codes are the terminal decoder's (keyboard.cpp): characters as
  // themselves, Esc 27, the extended keys 0 and their scan code.
  if (event.type == SDL_TEXTINPUT) {
    const char* text = event.text.text;
    if (text[0] == '\0' || text[1] != '\0') return false;  // one ASCII character, nothing else
    const char c = text[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("+-*/;", c) != nullptr)
      codes.push_back(static_cast<uint8_t>(c));
    return false;
  }
  if (event.type != SDL_KEYDOWN) return false;
  const SDL_Keycode key = event.key.keysym.sym;
  const uint16_t mods = event.key.keysym.mod;
  if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mods & KMOD_ALT)) return !event.key.repeat;
  if (mods & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) return false;
  if (key == SDLK_ESCAPE) {
    codes.push_back(27);
  } else if (key == SDLK_F1) {
    codes.push_back(0);
    codes.push_back(59);
  } else if (key == SDLK_DOWN) {
    codes.push_back(0);
    codes.push_back(80);
  }
  return false;
}

std::string WindowTitleText(const std::string& songBytes) {
  std::string name;
  for (const char c : songBytes) name += (c >= 0x20 && c <= 0x7E) ? c : ' ';
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "Quavermill";
  const size_t last = name.find_last_not_of(' ');
  return "Quavermill - " + name.substr(first, last - first + 1);
}

}  // namespace pc::host
