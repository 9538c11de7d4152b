#pragma once
// The 80x50 text screen: font, palette, screen image, writers.
#include <array>
#include <cstdint>

#include "pc/vga.h"

constexpr int kScreenRows = 50;
constexpr int kScreenColumns = 80;
constexpr int kScreenBytes = kScreenRows * kScreenColumns * 2;

extern const std::array<uint8_t, 255 * 8> ScreenFont;
extern const std::array<pc::FontShape, 31> ScreenFontShapes;
struct PaletteEntry {
  uint8_t index, red, green, blue;
};
extern const std::array<PaletteEntry, 16> ScreenPalette;
extern const std::array<uint8_t, kScreenBytes> ScreenTemplate;

void FadePalette();
void LoadScreenFont();
void SetScreenPalette();
void HideCursor();
void RestoreTextMode();
// Column 1..80 and row 1..50, as the callers count them.
void PutText(const char* text, int column, int row, int maxLength);
const char* HexByte(uint8_t value);
void SetStatusLamp(uint8_t colour);
