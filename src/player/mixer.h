#pragma once
// The mixer's entries for the main loop, the tests and the benchmarks;
// MixSample, one pass, is in player.h.
#include <cstdint>
#include <vector>

// Mixes `count` output samples straight into out, for a run of passes that
// start no row, run no tick and end no half: the same bytes as `count` calls
// of MixSample.
void MixRun(uint8_t* out, uint32_t count);

// How MixRun mixes the stretches of a channel between its ends: plain C++,
// or AVX2 where the processor has it. Every kernel gives the same bytes.
enum class MixerKernel : uint8_t { Scalar, Avx2 };
// The kernels this build and this processor run, Scalar first; MixRun
// starts with the last (the fastest).
std::vector<MixerKernel> AvailableMixerKernels();
// For tests and benchmarks: MixRun uses `kernel` from now on; false (and no
// change) when it is not available here.
bool SetMixerKernel(MixerKernel kernel);
MixerKernel CurrentMixerKernel();
const char* MixerKernelName(MixerKernel kernel);
