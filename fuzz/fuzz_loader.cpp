// The loader on arbitrary file bytes, read from memory.
#include "fuzz_support.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  if (fuzz::LoadFromMemory(data, size)) ReleaseModule();
  return 0;
}
