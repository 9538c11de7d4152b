#pragma once
// Engine tests: a fixture module put into ModuleData as the loader leaves it,
// a play buffer as the program driver allocates it, and runs of PlayModule
// on the stand-in's memory output.
#include <cstdint>
#include <vector>

#include "player/mixer.h"
#include "support/module_builder.h"

namespace enginetest {

// Fills ModuleData from the fixture (31-record layout): byte counts, loop
// lengths adjusted, blocks of 2 x words bytes with the loader's padding. The
// blocks live until the next Install.
void Install(const fixture::Module& module);

// 65536 bytes, the sample areas at 128 (silence) as the program driver
// allocates them.
std::vector<uint8_t> NewPlayBuffer();

// The stand-in PC with memory output; ScreenOn 0, PalMode and the rate given.
void FreshMachine(uint16_t rate = 15000, uint8_t palMode = 0);

// Installs and plays the module on the machine as it stands; returns all the
// card has played since the machine was configured.
std::vector<uint8_t> Render(const fixture::Module& module, uint8_t* result = nullptr);

// PlayModule's sequence on the module in ModuleData (installed or loaded),
// without the screen: start values, output start, at most passLimit passes of
// the main loop, the drain if the song ended there, the stop. Returns what the
// card played followed by the whole play buffer (so that samples not yet
// played are compared too). passByPass: the main loop's twin for the mixer's
// checks, the same steps with every sample mixed alone by MixSample instead of
// in runs between events.
std::vector<uint8_t> PlayInstalled(bool passByPass, uint64_t passLimit = UINT64_MAX);

// The module in ModuleData played by PlayInstalled pass by pass and in runs
// with every mixer kernel, each on a fresh machine at the rate and timing
// given and from the same channel state (a module start keeps period and the
// effect memories). The kernel in use before is in use again afterwards.
struct KernelPlay {
  MixerKernel kernel;
  std::vector<uint8_t> bytes;
};
struct TwinPlays {
  std::vector<uint8_t> single;
  std::vector<KernelPlay> runs;
};
TwinPlays PlayTwice(uint16_t rate, uint8_t palMode, uint64_t passLimit);

// Render's twin: Install and PlayInstalled pass by pass; what the card played.
std::vector<uint8_t> RenderPassByPass(const fixture::Module& module);

// For row and tick tests without output: installs the module, the start
// values of PlayModule, and the first row start (position 0, row 0).
void StartFirstRow(const fixture::Module& module);

// A looping sample of `words` words, every byte `value`.
fixture::Sample ConstantLoop(int8_t value, uint16_t words = 16, uint8_t volume = 64);

}  // namespace enginetest
