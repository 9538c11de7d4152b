// The mixer's runs against the rule as written, on arbitrary modules: the
// first two bytes pick the rate (4000..22000) and the PAL timing, the rest is
// the module file. The main loop as PlayModule runs it (rows, ticks, runs
// of passes between them) must give exactly the bytes of the same passes
// mixed one at a time by MixSample: what the card played and the whole play
// buffer, for one second of output.
#include <vector>

#include "app/settings.h"
#include "fuzz_support.h"
#include "module/module.h"
#include "pc/machine.h"
#include "player/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  if (size < 2) return 0;
  const uint16_t rate = static_cast<uint16_t>(4000 + ((data[0] << 8 | data[1]) % 18001));
  const uint8_t pal = data[0] & 1;
  if (!fuzz::LoadScratch(data + 2, size - 2)) return 0;
  const enginetest::TwinPlays plays = enginetest::PlayTwice(rate, pal, rate);
  for (const enginetest::KernelPlay& run : plays.runs)
    if (run.bytes != plays.single) __builtin_trap();
  ReleaseModule();
  return 0;
}
