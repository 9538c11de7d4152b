#pragma once
// The three settings the command line sets and every subsystem reads.
#include <cstdint>

extern uint8_t ScreenOn;       // 1 unless /NOSCREEN
extern uint8_t PalMode;        // 1 after /PAL (keys can toggle it during play)
extern uint16_t SamplingRate;  // Hz, 4000..22000 once the command line is read
