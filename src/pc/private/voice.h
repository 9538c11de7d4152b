#pragma once
// The card's DAC as the host ends see it: the voice driver walks its blocks
// and hands out the samples the DAC plays, with the time constant of the
// block they came from.
#include <cstddef>
#include <cstdint>

#include "pc/host/common.h"
#include "pc/voice.h"

namespace pc {

// How far the card's DAC has got: samples played since the program started.
uint64_t CardSamplesPlayed();
// The DAC sample count at which the byte at this play-buffer offset will be
// heard, judged from where the DAC stands now (for showing the screen in step
// with the sound).
uint64_t CardHearingTimeOf(uint16_t bufferOffset);

// Real time (the audio callback, the silent clock): up to n samples of the
// running output, all of one time constant (the walk stops before a block
// with another). 0 when nothing plays (idle, paused, ended); then *tc keeps
// the last constant. Markers passed are stored into the status word at once.
size_t DacPull(uint8_t* out, size_t n, uint8_t* tc);
// The same, its rate in Hz, as the audio device takes it.
size_t DacPullAtRate(uint8_t* out, size_t n, double* hz);

// The card's rate for a time constant, in Hz (1000000 / (256 - TC)): one
// sample lasts exactly 256 - TC microseconds. The host ends take rates in Hz
// and know nothing of time constants.
inline double CardRate(uint8_t tc) { return 1000000.0 / (256 - tc); }

// Virtual time: plays on to just after the next marker (or the end of data,
// or at most one pass of the 64 KB segment), sending the samples to the sink.
// Returns the number played.
using SampleSink = void (*)(const uint8_t* samples, size_t n, uint8_t tc);
void SetVirtualSink(SampleSink sink);
// Called from a halt; the machine clock then moves on to DacMicros(). Stops
// early, mid-block, once the card has played `stopAtPlayed` samples in all
// (the next scripted key's sample), so that the key acts where it was put.
size_t DacPlayToNextMarker(uint64_t stopAtPlayed = UINT64_MAX);
// Virtual time: the machine clock has moved to `micros`; the DAC plays the
// samples whose time has come (each lasts 256 - TC microseconds). An idle or
// paused DAC plays nothing and owes nothing.
void DacClockMoved(uint64_t micros);
// The machine time up to which the DAC has played.
uint64_t DacMicros();

// Whether output has been started (function 6) since the machine was set up,
// and the time constant of the first voice block it started with.
bool DacEverStarted();
uint8_t DacFirstTimeConstant();

// Back to power-on: nothing playing, nothing counted, not initialised.
void ResetVoiceDriver();

}  // namespace pc
