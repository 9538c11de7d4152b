// The loader and a bounded render: the first two bytes pick the rate and the
// PAL timing (fuzz_support.h), the rest is the module file. Two seconds of
// card output, then a scripted Esc ends the song (songs may loop forever).
// Built twice: fuzz_render with the screen off, fuzz_screen with it on (the
// program's screen drawn into the stand-in's video memory: introduction,
// names, positions, meters).
#include <string>
#include <vector>

#include "app/settings.h"
#include "fuzz_support.h"
#include "module/module.h"
#include "pc/private/machine.h"
#include "player/player.h"

#ifndef QUAVERMILL_FUZZ_SCREEN
#define QUAVERMILL_FUZZ_SCREEN 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare(QUAVERMILL_FUZZ_SCREEN);
  if (size < fuzz::kTimingBytes) return 0;
  const fuzz::Timing timing = fuzz::ReadTiming(data);
  SamplingRate = timing.rate;
  PalMode = timing.pal;
  pc::MachineConfig config;
  config.output = "null";
  config.keys = std::to_string(2 * SamplingRate) + ":Esc";
  pc::ConfigureMachine(config);
  if (!fuzz::LoadFromMemory(data + fuzz::kTimingBytes, size - fuzz::kTimingBytes)) return 0;
  static std::vector<uint8_t> playBuffer(65536, 128);
  try {
    PlayModule(playBuffer.data());
  } catch (const fuzz::ProgramEnded&) {
  }
  ReleaseModule();
  return 0;
}
