#pragma once
// The host's audio device: libpulse's stream of the card's own bytes where a
// PulseAudio server answers, else SDL2's (the card's DAC converted to the
// device's rate and format on its callback thread); the PC speaker mixed in.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

// Where the device's sound comes from: up to n samples of the card's DAC, all
// at one rate (*hz, in Hz); 0 when nothing plays. Called on the audio thread.
using DacSource = size_t (*)(uint8_t* out, size_t n, double* hz);
void SetAudioSource(DacSource pull);
// PULSE_LATENCY_MSEC as the user set it (0: unset; the player's stream is
// then 500 ms through libpulse, and SDL asks for 150 ms).
void SetPulseLatency(double userMs);
// SDL_AUDIODRIVER as the user set it: empty or pulseaudio tries libpulse
// first; any other name goes to SDL2 with it.
void SetSdlAudioDriver(const std::string& name);
// One line of callback figures on stderr when the device closes.
void SetAudioStats(bool on);

// Opens the default device: libpulse's default sink, else SDL's device.
// False with SDL's reason when none can be opened; the card then plays on a silent
// real-time clock instead, so the program keeps its pace.
bool OpenAudio(std::string* reason);
void StartSilentClock();
// Stops the callbacks (or the silent clock) and closes the device.
void CloseAudio();
// How many card samples the device holds that have been played by the DAC
// but not yet heard (0 with no device open).
uint64_t AudioDelayCardSamples();
// The PC speaker's square wave; 0 = silence.
void SetSpeakerTone(unsigned hz);

}  // namespace pc::host
