#pragma once
// The stand-in voice driver's entry point: one call with a function number,
// a 16-bit value (AX) or an address (ES:DI); a 16-bit result.
#include <cstdint>

namespace pc {

uint16_t VoiceDriverCall(uint16_t function, uint16_t ax, void* esdi);

// How far the card's DAC has got: samples played since the program started.
uint64_t CardSamplesPlayed();
// The DAC sample count at which the byte at this play-buffer offset will be
// heard, judged from where the DAC stands now (for showing the screen in step
// with the sound).
uint64_t CardHearingTimeOf(uint16_t bufferOffset);

}  // namespace pc
