#pragma once
// The stand-in VGA adapter: text-mode video memory, the DAC, the BIOS video calls.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pc {

// 8000 bytes at B800:0000 (80x50 cells of character and attribute).
uint8_t* VideoMemory();

// BIOS video: function 00h (set mode), 0Fh (query mode; rows from the BIOS
// data area), 11h/10h (load user font), 01h (cursor shape).
void BiosSetMode(uint8_t mode);
uint8_t BiosGetMode();
int BiosTextRows();
void BiosLoadUserFont(const uint8_t* glyphs, int bytesPerGlyph, int block, int first, int count);
void BiosSetCursorShape(uint8_t start, uint8_t end);

// A code the next loaded font draws as a shape of its own rather than the
// code page's. A character-only view (the terminal) shows it as `text`
// (UTF-8) and `ascii`, or, where `text` is null, as the nearest shape made
// from its bitmap. Like a console font's Unicode table, it travels with the
// font: named before BiosLoadUserFont, handed on as the screen is entered.
struct FontShape {
  uint8_t code;
  const char* text;
  char ascii;
};
void NameFontShapes(const FontShape* shapes, int count);

}  // namespace pc
