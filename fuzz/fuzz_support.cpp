#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>

#include "app/settings.h"
#include "module/module.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"

namespace fuzz {

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  pc::OverrideExit([](int status) { throw ProgramEnded{status}; });
  ScreenOn = 0;
}

const std::string& ScratchModule(const uint8_t* data, size_t size) {
  static const std::string name = "/tmp/quavmill-fuzz-" + std::to_string(getpid()) + ".mod";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return name;
}

bool LoadScratch(const uint8_t* data, size_t size) {
  const std::string& name = ScratchModule(data, size);
  try {
    LoadModule(name.c_str());
    return true;
  } catch (const ProgramEnded&) {
    // The loader ends the program half-way; the blocks it had go with it.
    // Here the process goes on, so the next load must start clean.
    ReleaseModule();
    return false;
  }
}

}  // namespace fuzz
