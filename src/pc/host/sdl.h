#pragma once
// SDL2, opened at run time and shared by the host ends that use it (the audio
// device, the window). It is not linked: the distribution's library pulls in
// some fifty others (X11, Wayland, D-Bus...), which would cost every file
// render start-up time and memory it never uses.
#include <SDL.h>

#include <string>

namespace pc::host {

struct SdlLibrary {
  // Audio, and the subsystems.
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
  // Video.
  decltype(&SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&SDL_SetWindowTitle) SetWindowTitle = nullptr;
  decltype(&SDL_SetWindowMinimumSize) SetWindowMinimumSize = nullptr;
  decltype(&SDL_SetWindowFullscreen) SetWindowFullscreen = nullptr;
  decltype(&SDL_GetWindowFlags) GetWindowFlags = nullptr;
  decltype(&SDL_GetWindowSurface) GetWindowSurface = nullptr;
  decltype(&SDL_UpdateWindowSurfaceRects) UpdateWindowSurfaceRects = nullptr;
  decltype(&SDL_MapRGB) MapRGB = nullptr;
  decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver = nullptr;
  decltype(&SDL_WaitEventTimeout) WaitEventTimeout = nullptr;
  decltype(&SDL_PollEvent) PollEvent = nullptr;
  decltype(&SDL_PushEvent) PushEvent = nullptr;
  decltype(&SDL_GetDisplayUsableBounds) GetDisplayUsableBounds = nullptr;
  decltype(&SDL_GetWindowDisplayIndex) GetWindowDisplayIndex = nullptr;
  decltype(&SDL_StartTextInput) StartTextInput = nullptr;
};

// SDL's drivers write their complaints straight to fd 2 (ALSA about missing
// cards, Wayland about its runtime folder), which would land on the
// player's screen or add lines to its own message; fd 2 is on /dev/null
// while one of these lives. Only while no other thread writes messages.
struct QuietStderr {
  int saved = -1;
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

// The library with every function above, loaded once (any thread); nullptr
// with a reason for the user when it is missing or lacks one of them.
const SdlLibrary* LoadSdl(std::string* reason);

}  // namespace pc::host
