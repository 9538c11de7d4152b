#pragma once
// The player display: what is drawn while a module plays.
#include <array>
#include <cstdint>

extern std::array<uint8_t, 4> vuShown;
extern std::array<uint8_t, 4> peakShown;
extern std::array<uint8_t, 2> PairShown;

void ShowIntroduction();
void ShowPosition();
void ShowChannelSample(int channel);
void DrawChannelLevel(int channel);
void DrawPairLevels();
// The display's memories back to 0 at a module start.
void ResetDisplayMemories();
// Video memory now goes with the samples stored so far: tells the host's
// presentation, which shows it when the card plays them (in no-wait mode the
// buffer's places mean nothing, and video memory is shown as written).
void FrameDrawn();
