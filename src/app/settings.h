#pragma once
// The three settings the command line sets and every subsystem reads.
#include <cstdint>

extern uint8_t ScreenOn;       // 1 unless /NOSCREEN
extern uint8_t PalMode;        // 1 after /PAL (keys can toggle it during play)
extern uint16_t SamplingRate;  // Hz, kMinSamplingRate..kMaxSamplingRate once the command line is read

// The range the sampling rate is held within, by the command line, the keys
// "*" and "/", and the engine's own guard.
constexpr uint16_t kMinSamplingRate = 4000;
constexpr uint16_t kMaxSamplingRate = 22000;
