#pragma once
// Keyboard controls during play.
#include <cstdint>

enum class KeyOutcome { Continue, EndPlaying };

// Dispatches one key code (already read) as the key table says. EndPlaying
// for Esc (PlayResult 0) and the skip key (PlayResult stays 1).
KeyOutcome HandleKey(uint8_t code, uint8_t* playBuffer);
