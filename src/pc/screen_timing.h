#pragma once
// The one host-facing call of the program's screen. It is no machine service
// (a real PC shows video memory as it is written); it tells the stand-in's
// presenter which picture goes with which sound, because the mixer runs up to
// two play-buffer halves ahead of what is heard.
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace pc {

enum class ScreenEvent {
  // Video memory now holds what goes with the samples before writePos (row
  // starts, ticks and key actions).
  FrameDone,
  // Drop the frames not yet shown and present video memory as it is until the
  // next FrameDone (a module start, before its output runs).
  ShowLive,
  // These cells are always presented as video memory holds them now, not as
  // stamped (the status lamp tells what the player does, not the music).
  KeepLive,
};

void ScreenTiming(ScreenEvent event, uint16_t writePos = 0,
                  std::initializer_list<std::pair<int, int>> rowColumnCells = {});

}  // namespace pc
