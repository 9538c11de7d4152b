// The loader on arbitrary file bytes.
#include "fuzz_support.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  if (fuzz::LoadScratch(data, size)) ReleaseModule();
  return 0;
}
