#pragma once
// The terminal end of the stand-in VGA: the 50-row text screen presented in
// the user's terminal (alternate screen, hidden cursor, 24-bit colour), only
// changed cells written, at a steady frame rate from a presenter thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/frame.h"

namespace pc::host {

// Where the presenter gets the picture to show now and its 16 colours.
using FrameSource = void (*)(VideoFrame& frame, Palette16& colours);
// One glyph of the loaded font (8 rows, bit 7 leftmost).
using GlyphSource = std::array<uint8_t, 8> (*)(uint8_t code);

// Takes the screen when stdout is a terminal (otherwise nothing is
// presented) and starts presenting frames from `frames`.
void TerminalTake(FrameSource frames, GlyphSource glyphs);
// Stops presenting and gives the screen back as it was: main screen, cursor,
// colours, line wrapping. Idempotent; safe from any thread.
void TerminalGiveBack();
bool TerminalActive();

// Each of the 256 character codes as one printable Unicode character (UTF-8).
// The codes of the screen's own glyphs (lamps, logo pieces) are approximated
// from the loaded font's bitmaps by ApproximateCustomGlyphs.
const char* CodeText(uint8_t code);
void ApproximateCustomGlyphs(GlyphSource glyphs);

// What the terminal shows, cell by cell, so a frame writes only changes.
struct TerminalShadow {
  int width = 0, height = 0;
  bool valid = false;
  std::vector<uint32_t> cells;  // code | colour numbers, as last written
  Palette16 colours{};
};
// The bytes that bring a width x height terminal from `shadow` to `frame`.
// A terminal smaller than 80x50 gets a hint line on its top row and the lower
// part of the screen (meters, status, song name) in the rows left.
std::string RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours,
                                TerminalShadow& shadow, int width, int height);

}  // namespace pc::host
