#pragma once
// The host's audio device (SDL2): the card's DAC converted to the device's
// rate and format on the audio callback thread; the PC speaker mixed in.
#include <cstdint>
#include <string>

namespace pc::host {

// Opens the default device (SDL_AUDIODRIVER chooses the driver). False with
// SDL's reason when none can be opened; the card then plays on a silent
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
