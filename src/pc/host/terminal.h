#pragma once
// The terminal end of the stand-in VGA: the 50-row text screen presented in
// the user's terminal (alternate screen, hidden cursor, 24-bit colour), only
// changed cells written, at a steady frame rate from a presenter thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/vga.h"

namespace pc::host {

// Takes the terminal when stdout is one (otherwise nothing is presented).
void TerminalTake();
// Gives it back as it was: main screen, cursor, colours, line wrapping.
// Idempotent; safe from any thread (the exit hooks run it too).
void TerminalGiveBack();
bool TerminalActive();
// Ctrl-Z: the terminal as it was while the program is stopped, and taken
// again (redrawn whole) when it goes on. No-ops when it is not taken.
void TerminalSuspend();
void TerminalResume();

// Each of the 256 character codes as one printable Unicode character (UTF-8).
// The codes of the screen's own glyphs (lamps, logo pieces) are approximated
// from the loaded font's bitmaps by ApproximateCustomGlyphs.
const char* CodeText(uint8_t code);
void ApproximateCustomGlyphs();

// What the terminal shows, cell by cell, so a frame writes only changes.
struct TerminalShadow {
  int width = 0, height = 0;
  bool valid = false;
  std::vector<uint32_t> cells;  // code | colour numbers, as last written
  std::array<std::array<uint8_t, 3>, 16> colours{};
};
// The bytes that bring a width x height terminal from `shadow` to `frame`.
// A terminal smaller than 80x50 gets a hint line on its top row and the lower
// part of the screen (meters, status, song name) in the rows left.
std::string RenderTerminalFrame(const VideoFrame& frame, const std::array<std::array<uint8_t, 3>, 16>& colours,
                                TerminalShadow& shadow, int width, int height);

}  // namespace pc::host
