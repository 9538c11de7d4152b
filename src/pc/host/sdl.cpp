// The one place SDL2 is opened (see sdl.h for why it is not linked).
#include "pc/host/sdl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "pc/host/common.h"

namespace pc::host {
namespace {

std::mutex loadLock;
SdlLibrary library;
bool tried = false, loaded = false;
std::string failure;

bool LoadAll(void* lib, SdlLibrary& s) {
  bool all = true;
  auto get = [lib, &all](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn) all = false;
  };
  get(s.InitSubSystem, "SDL_InitSubSystem");
  get(s.QuitSubSystem, "SDL_QuitSubSystem");
  get(s.GetError, "SDL_GetError");
  get(s.SetHint, "SDL_SetHint");
  get(s.OpenAudioDevice, "SDL_OpenAudioDevice");
  get(s.PauseAudioDevice, "SDL_PauseAudioDevice");
  get(s.CloseAudioDevice, "SDL_CloseAudioDevice");
  get(s.GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus");
  get(s.CreateWindow, "SDL_CreateWindow");
  get(s.DestroyWindow, "SDL_DestroyWindow");
  get(s.SetWindowTitle, "SDL_SetWindowTitle");
  get(s.SetWindowMinimumSize, "SDL_SetWindowMinimumSize");
  get(s.SetWindowFullscreen, "SDL_SetWindowFullscreen");
  get(s.GetWindowFlags, "SDL_GetWindowFlags");
  get(s.GetWindowSurface, "SDL_GetWindowSurface");
  get(s.UpdateWindowSurfaceRects, "SDL_UpdateWindowSurfaceRects");
  get(s.MapRGB, "SDL_MapRGB");
  get(s.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
  get(s.WaitEventTimeout, "SDL_WaitEventTimeout");
  get(s.PollEvent, "SDL_PollEvent");
  get(s.PushEvent, "SDL_PushEvent");
  get(s.GetDisplayUsableBounds, "SDL_GetDisplayUsableBounds");
  get(s.GetWindowDisplayIndex, "SDL_GetWindowDisplayIndex");
  get(s.StartTextInput, "SDL_StartTextInput");
  return all;
}

}  // namespace

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved = ::dup(2);
  if (saved >= 0) ::dup2(null, 2);
  ::close(null);
}

QuietStderr::~QuietStderr() {
  if (saved < 0) return;
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
}

const SdlLibrary* LoadSdl(std::string* reason) {
  std::lock_guard<std::mutex> lock(loadLock);
  if (!tried) {
    tried = true;
    // Never closed: the audio callback and the window's thread may run
    // until the process ends.
    void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // Missing, or there but not loadable (a resource limit): the loader
      // says which.
      const char* why = ::dlerror();
      const bool missing = !why || std::strstr(why, "No such file") != nullptr;
      failure = missing ? "the SDL2 library (libSDL2-2.0.so.0) is not installed"
                        : std::string("the SDL2 library could not be loaded: ") + Printable(why);
    } else if (!(loaded = LoadAll(lib, library)))
      failure = "the SDL2 library lacks functions this program uses";
  }
  if (loaded) return &library;
  if (reason) *reason = failure;
  return nullptr;
}

}  // namespace pc::host
