// The engine's globals and fixed tables.
#include "player/player.h"

std::array<ChannelState, 4> Channels{};
PlayerState Player{};
uint8_t Speed = 6;
uint8_t PlayResult = 1;
std::array<uint8_t, 2> PairLevel{};

// Three octaves of note periods, lowest note first, and a closing 0.
const std::array<uint16_t, 37> PeriodTable{856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428,
                                           404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202,
                                           190, 180, 170, 160, 151, 143, 135, 127, 120, 113, 0};

// One period of 127 * sin(2 pi k / 32), rounded to the nearest integer.
const std::array<int8_t, 32> VibratoSine{0,    25,   49,   71,   90,   106,  117, 125, 127, 125, 117,
                                         106,  90,   71,   49,   25,   0,    -25, -49, -71, -90, -106,
                                         -117, -125, -127, -125, -117, -106, -90, -71, -49, -25};
