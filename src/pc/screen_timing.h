#pragma once
// The host-facing calls of the program's screen. They are no machine service
// (a real PC shows video memory as it is written); they tell the stand-in's
// presenter which picture goes with which sound, because the mixer runs up to
// two play-buffer halves ahead of what is heard, and where on the screen the
// text a window's title shows is.
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace pc {

// Video memory now holds what goes with the samples before writePos (row
// starts, ticks and key actions): the picture is stamped with that place.
void StampFrame(uint16_t writePos);
// Drop the frames not yet shown and present video memory as it is until the
// next StampFrame (a module start, before its output runs).
void ShowVideoMemoryLive();
// These cells are always presented as video memory holds them now, not as
// stamped (the status lamp tells what the player does, not the music).
void KeepCellsLive(std::initializer_list<std::pair<int, int>> rowColumnCells);
// The window's title names what the shown frame holds in these cells of one
// row (any bytes: the window keeps the printable ones). Width 0: the title
// is the program's name alone.
void TitleField(int row, int firstColumn, int width);

}  // namespace pc
