#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/settings.h"
#include "module/module.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"

namespace fuzz {

namespace {
const uint8_t* moduleBytes = nullptr;
size_t moduleSize = 0;

// The input's bytes as a read-only stream that seeks as a file does: past
// the end is allowed and reads nothing there (fmemopen refuses such a seek,
// which would make a short input read from where the seek left it).
struct Stream {
  off64_t pos = 0;
};
ssize_t ReadStream(void* cookie, char* buffer, size_t size) {
  Stream* s = static_cast<Stream*>(cookie);
  if (s->pos >= static_cast<off64_t>(moduleSize)) return 0;
  const size_t n = std::min(size, moduleSize - static_cast<size_t>(s->pos));
  std::memcpy(buffer, moduleBytes + s->pos, n);
  s->pos += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}
int SeekStream(void* cookie, off64_t* offset, int whence) {
  Stream* s = static_cast<Stream*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : static_cast<off64_t>(moduleSize);
  if (*offset < -base) return -1;
  s->pos = *offset = base + *offset;
  return 0;
}
// One stream at a time: the loader closes its file before it opens the next.
// Static, so that a file the loader keeps when it ends half-way owns no block.
Stream stream;
std::FILE* OpenInput(std::string_view) {
  stream.pos = 0;
  return fopencookie(&stream, "rb", cookie_io_functions_t{ReadStream, nullptr, SeekStream, nullptr});
}
}  // namespace

void Prepare(bool screen) {
  static bool done = false;
  ScreenOn = screen ? 1 : 0;
  if (done) return;
  done = true;
  pc::OverrideExit([](int status) { throw ProgramEnded{status}; });
  pc::OverrideOpens(&OpenInput);
}

Timing ReadTiming(const uint8_t* data) {
  const uint16_t word = static_cast<uint16_t>(data[0] << 8 | data[1]);
  return {static_cast<uint16_t>(4000 + (word & 0x7FFF) % 18001), static_cast<uint8_t>(word >> 15)};
}

void WriteTiming(uint16_t rate, uint8_t pal, uint8_t* out) {
  const uint16_t word = static_cast<uint16_t>((pal ? 0x8000 : 0) | (rate - 4000));
  out[0] = static_cast<uint8_t>(word >> 8);
  out[1] = static_cast<uint8_t>(word & 0xFF);
}

bool LoadFromMemory(const uint8_t* data, size_t size) {
  moduleBytes = data;
  moduleSize = size;
  try {
    LoadModule("FUZZ.MOD");
    return true;
  } catch (const ProgramEnded&) {
    // The loader ends the program half-way; the blocks it had go with it.
    // Here the process goes on, so the next load must start clean.
    ReleaseModule();
    return false;
  }
}

}  // namespace fuzz
