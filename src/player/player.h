#pragma once
// The playback engine: state, timing, rows and ticks, mixer and streaming.
#include <array>
#include <cstdint>

struct ChannelState {
  uint8_t enabled;
  uint8_t sampleIndex;     // 0..30, 31 = none selected yet
  int16_t period;          // kept from module to module
  uint16_t pendingPeriod;  // 0 = nothing pending
  int16_t portaTarget;
  int16_t effectBase;      // kept: arpeggio table index or vibrato base period
  uint8_t arpPhase;        // kept
  int16_t vibratoPos;      // kept
  float step;
  uint16_t stepInt, stepFrac;
  uint16_t posInt, posFrac;
  const int8_t* sampleData;
  uint32_t sampleSize;     // bytes in sampleData's block; reads at or past it give 0
  uint16_t sampleEnd;
  uint16_t loopBegin;
  uint16_t loopEnd;
  uint8_t mixVolume;
  uint8_t heldValue;
  uint8_t vuLevel;
  uint8_t stepComputed;    // a pitch was computed for this channel in this module
};

struct PlayerState {
  int8_t orderPos;
  uint8_t row;
  uint8_t pattern;
  uint16_t samplesPerRow;
  uint16_t samplesPerTick;
  uint16_t rowSampleCount;
  uint16_t tickSampleCount;
  uint16_t writePos;       // offset into the play buffer
  uint8_t awaitingStart;
  uint8_t noWait;
};

extern std::array<ChannelState, 4> Channels;
extern PlayerState Player;
extern uint8_t Speed;
extern uint8_t PlayResult;
extern std::array<uint8_t, 2> PairLevel;  // [0] = A (Left), [1] = B (Right)

extern const std::array<uint16_t, 37> PeriodTable;
extern const std::array<int8_t, 32> VibratoSine;

// Plays the loaded module; 0 = the user quit, 1 = go on with the next one.
uint8_t PlayModule(uint8_t* playBuffer);
// samplesPerRow / samplesPerTick from SamplingRate and Speed.
void RecomputeTiming();
// step, stepInt, stepFrac of a channel from its period and SamplingRate.
void UpdatePitch(ChannelState& channel);
