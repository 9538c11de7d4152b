#pragma once
// What the audio device's two outputs share (audio.cpp, pulse.cpp): the DAC
// they play, the speaker tone, the settings and the line about a lost device.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

// Up to n samples of the card's DAC at *hz; 0 when nothing plays.
size_t PullDac(uint8_t* out, size_t n, double* hz);
unsigned SpeakerToneHz();
bool AudioStatsWanted();
// PULSE_LATENCY_MSEC as the user set it (0: unset).
double UserPulseLatencyMs();
void SayAudioLosses(unsigned count, double seconds, bool back);

// The libpulse output (pulse.cpp): false with a reason when libpulse or its
// server is not there (SDL2 is tried next).
bool PulseOpen(std::string* reason);
void PulseClose();
uint64_t PulseDelayCardSamples();

}  // namespace pc::host
