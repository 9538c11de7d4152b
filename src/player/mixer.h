#pragma once
// The mixer's entry for the main loop; MixSample, one pass, is in player.h.
#include <cstdint>

// Mixes `count` output samples straight into out, for a run of passes that
// start no row, run no tick and end no half: the same bytes as `count` calls
// of MixSample.
void MixRun(uint8_t* out, uint32_t count);
