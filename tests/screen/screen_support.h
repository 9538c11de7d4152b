#pragma once
// Helpers of the screen tests: cells of video memory and a small module.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "module/module.h"
#include "pc/private/vga.h"
#include "player/player.h"
#include "screen/screen.h"

namespace screentest {

inline uint8_t Code(int row, int column) { return pc::VideoMemory()[2 * (80 * row + column)]; }
inline uint8_t Colour(int row, int column) { return pc::VideoMemory()[2 * (80 * row + column) + 1]; }
inline uint8_t TemplateCode(int row, int column) { return ScreenTemplate[2 * (80 * row + column)]; }
inline uint8_t TemplateColour(int row, int column) { return ScreenTemplate[2 * (80 * row + column) + 1]; }
inline std::string Text(int row, int column, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(Code(row, column + i));
  return s;
}
inline std::string TemplateText(int row, int column, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(TemplateCode(row, column + i));
  return s;
}

// A loaded module of the tests' own, in static blocks.
struct LoadedModule {
  char songName[20] = {};
  std::array<SampleRecord, 31> records{};
  ModuleInfo info{};

  LoadedModule() {
    MODHD = songName;
    MODAIN = records.data();
    MODINF = &info;
    info.songLength = 4;
    for (int i = 0; i < 128; ++i) info.orderList[i] = static_cast<uint8_t>(i % 3);
  }
  void Name(int record, const std::string& name) {
    std::memset(records[record].name, 0, 22);
    std::memcpy(records[record].name, name.data(), std::min<size_t>(name.size(), 22));
  }
};

// The screen as the program sets it up for a module.
inline void FreshScreen() {
  pc::VgaReset();
  ScreenOn = 1;
  std::memcpy(pc::VideoMemory(), ScreenTemplate.data(), ScreenTemplate.size());
}

}  // namespace screentest
