// Placeholder until the screen lands.
#include "screen/display.h"
#include "screen/keys.h"
#include "screen/screen.h"
const std::array<uint8_t, 255 * 8> ScreenFont{};
const std::array<PaletteEntry, 16> ScreenPalette{};
const std::array<uint8_t, kScreenBytes> ScreenTemplate{};
void FadePalette() {}
void LoadScreenFont() {}
void SetScreenPalette() {}
void HideCursor() {}
void RestoreTextMode() {}
void PutText(const char*, int, int, int) {}
const char* HexByte(uint8_t) { return "00"; }
void SetStatusLamp(uint8_t) {}
std::array<uint8_t, 4> vuShown{};
std::array<uint8_t, 4> peakShown{};
std::array<uint8_t, 2> PairShown{};
void ShowIntroduction() {}
void ShowPosition() {}
void ShowChannelSample(int) {}
void DrawChannelLevel(int) {}
void DrawPairLevels() {}
void ResetDisplayMemories() {}
KeyOutcome HandleKey(uint8_t, uint8_t*) { return KeyOutcome::Continue; }
