#pragma once
// The stand-in voice driver's entry point: one call with a function number,
// a 16-bit value (AX) or an address (ES:DI); a 16-bit result.
#include <cstdint>

namespace pc {

uint16_t VoiceDriverCall(uint16_t function, uint16_t ax, void* esdi);

}  // namespace pc
