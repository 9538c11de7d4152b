#pragma once
// What the fuzz targets share: the timing prefix, module bytes loaded from
// memory, and program ends turned into exceptions so one run can go on to
// the next.
#include <cstddef>
#include <cstdint>

namespace fuzz {

struct ProgramEnded {
  int status;
};

// Once per process: exits throw ProgramEnded, files open from memory, the
// screen on or off.
void Prepare(bool screen = false);

// The two bytes in front of the module for the playing targets, big-endian:
// the top bit is PAL timing, the other 15 pick the rate in 4000..22000, so
// that every rate can be had with either timing.
struct Timing {
  uint16_t rate;
  uint8_t pal;
};
constexpr size_t kTimingBytes = 2;
Timing ReadTiming(const uint8_t* data);
// The prefix that ReadTiming reads back as rate and pal (for the seeds).
void WriteTiming(uint16_t rate, uint8_t pal, uint8_t* out);

// Loads the bytes as the module file "FUZZ.MOD" (read from memory, never
// from disk); false when the loader ended the program, its blocks released.
bool LoadFromMemory(const uint8_t* data, size_t size);

}  // namespace fuzz
