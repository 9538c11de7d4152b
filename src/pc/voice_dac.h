#pragma once
// The card's DAC as the host ends see it: the voice driver walks its blocks
// and hands out the samples the DAC plays, with the time constant of the
// block they came from.
#include <cstddef>
#include <cstdint>

namespace pc {

// Real time (the audio callback, the silent clock): up to n samples of the
// running output, all of one time constant (the walk stops before a block
// with another). 0 when nothing plays (idle, paused, ended); then *tc keeps
// the last constant. Markers passed are stored into the status word at once.
size_t DacPull(uint8_t* out, size_t n, uint8_t* tc);

// Virtual time: plays on to just after the next marker (or the end of data,
// or at most one pass of the 64 KB segment), sending the samples to the sink.
// Returns the number played.
using SampleSink = void (*)(const uint8_t* samples, size_t n, uint8_t tc);
void SetVirtualSink(SampleSink sink);
// halted: called from a halt (rather than from the no-wait clock reads).
size_t DacPlayToNextMarker(bool halted = true);

// Whether output has been started (function 6) since the machine was set up,
// and the time constant of the first voice block it started with.
bool DacEverStarted();
uint8_t DacFirstTimeConstant();

// Back to power-on: nothing playing, nothing counted, not initialised.
void ResetVoiceDriver();

// The card's rate for a time constant, in Hz (1000000 / (256 - TC)).
inline double CardRate(uint8_t tc) { return 1000000.0 / (256 - tc); }

}  // namespace pc
