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
  int16_t effectBase;  // kept: arpeggio table index or vibrato base period
  uint8_t arpPhase;    // kept
  int16_t vibratoPos;  // kept
  float step;
  uint16_t stepInt, stepFrac;
  uint16_t posInt, posFrac;
  // The sample's data, followed by kSamplePadding readable bytes (module.h)
  // that the run mixer's window loads may touch; any block given here must
  // have them (the loader's blocks have).
  const int8_t* sampleData;
  uint32_t sampleSize;  // bytes of data in sampleData's block; reads at or past it give 0
  uint16_t sampleEnd;
  uint16_t loopBegin;
  uint16_t loopEnd;  // 0xFFFF = the sample has no loop: never reached
  uint8_t mixVolume;
  uint8_t heldValue;
  uint8_t vuLevel;
  uint8_t stepComputed;  // a pitch was computed for this channel in this module
};

// Pattern number of a song position that lies outside the order list
// (orderPos 128 and above, reachable with a song length above 128): its cells
// read as empty. Pattern numbers are otherwise bytes.
constexpr uint16_t kNoPattern = 0x100;

struct PlayerState {
  int8_t orderPos;
  uint8_t row;       // 0..63; above 63 (D with a parameter above 64) reads empty cells
  uint16_t pattern;  // orderList[orderPos], or kNoPattern (see PatternAtPosition)
  uint16_t samplesPerRow;
  uint16_t samplesPerTick;
  uint16_t rowSampleCount;
  uint16_t tickSampleCount;
  uint16_t writePos;  // offset into the play buffer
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

// samplesPerRow / samplesPerTick from SamplingRate and Speed. Guarantees, for
// every caller (effect F, the keys "P", "*" and "/"):
//  - Speed 0 (only the key "P" after F01 can make it) is raised to 1 first,
//    so Speed is at least 1 afterwards and both limits are at least 1;
//  - a counter that is not below its new limit becomes 0 (rowSampleCount
//    against samplesPerRow, tickSampleCount against samplesPerTick), so a
//    smaller limit never lets a count run through its 16-bit range.
void RecomputeTiming();
// step, stepInt, stepFrac of a channel from its period and SamplingRate.
// A period of 0 or below has no pitch: the channel keeps its step unchanged.
void UpdatePitch(ChannelState& channel);

// The pattern number of order-list position orderPos (taken as unsigned):
// orderList[orderPos] for 0..127, kNoPattern beyond the list. For every code
// that changes orderPos (effects B and D, the keys "+" and "-").
uint16_t PatternAtPosition(int8_t orderPos);

// ---- The pieces of one pass of PlayModule's loop, also used by tests and
// ---- benchmarks. Each works on the globals above and ModuleData.

// PlayModule's start-up without the screen and the output start: the
// per-module start values, Speed and the timing, awaitingStart, PlayResult
// and the channels' start values.
void ResetPlayState();
// The advance of a row start to the next row; false when the song has ended:
// past its last position, or, where the stand-in ends renders there
// (pc::EndAtRepeat), on a row already played in this pass through the song
// (a jump back by B or D).
bool AdvanceRow();
// A new module's record of rows played: none yet, no jump back counted.
// Called with the start values, after the position is set.
void ForgetRowsPlayed();
// The channel pass of a row start (one cell per channel); false when effect
// D or F ended the song.
bool ChannelPass();
// The tick of all four channels.
void Tick();
// Index of the PeriodTable entry nearest to period (ties to the lower index).
int NearestPeriodIndex(int16_t period);
// Mixes one output sample from the four channels.
uint8_t MixSample();

enum class StoreOutcome {
  Stored,       // stored (after a completed wait where one was due)
  KeyContinue,  // a key ended a wait and was acted on; playing goes on
  EndPlaying,   // a key ended a wait and ends playing (Esc or the skip key)
};
// Stores one sample at writePos and handles the ends of the halves.
StoreOutcome StoreSample(uint8_t* playBuffer, uint8_t value);

enum class LoopEnd { SongEnded, EndPlaying, PassLimit };
// The main loop of PlayModule from its current state. passLimit bounds the
// number of passes for tests and benchmarks; PlayModule runs it unbounded.
LoopEnd RunMainLoop(uint8_t* playBuffer, uint64_t passLimit = UINT64_MAX);
// Fills the rest of the ring with the last sample and lets the driver play it.
void Drain(uint8_t* playBuffer);
