// The loader and a bounded render: the first two bytes pick the rate and the
// PAL timing, the rest is the module file. Two seconds of card output, then
// a scripted Esc ends the song (songs may loop forever).
#include <string>
#include <vector>

#include "app/settings.h"
#include "fuzz_support.h"
#include "module/module.h"
#include "pc/private/machine.h"
#include "player/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  if (size < 2) return 0;
  SamplingRate = static_cast<uint16_t>(4000 + ((data[0] << 8 | data[1]) % 18001));
  PalMode = data[0] & 1;
  pc::MachineConfig config;
  config.output = "null";
  config.keys = std::to_string(2 * SamplingRate) + ":Esc";
  pc::ConfigureMachine(config);
  if (!fuzz::LoadScratch(data + 2, size - 2)) return 0;
  static std::vector<uint8_t> playBuffer(65536, 128);
  try {
    PlayModule(playBuffer.data());
  } catch (const fuzz::ProgramEnded&) {
  }
  ReleaseModule();
  return 0;
}
