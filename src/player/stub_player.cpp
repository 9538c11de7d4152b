// Placeholder until the engine lands.
#include "player/player.h"
std::array<ChannelState, 4> Channels{};
PlayerState Player{};
uint8_t Speed = 6;
uint8_t PlayResult = 1;
std::array<uint8_t, 2> PairLevel{};
const std::array<uint16_t, 37> PeriodTable{};
const std::array<int8_t, 32> VibratoSine{};
uint8_t PlayModule(uint8_t*) { return 1; }
void RecomputeTiming() {}
void UpdatePitch(ChannelState&) {}
