#pragma once
// The card samples on their way to the page's AudioWorklet, in the program's
// shared memory, each with the rate it plays at. The page reads it with
// Atomics at the offsets below
// (worklet.js): keep the two in step.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pc::host {

constexpr uint32_t kWebRingSize = 65536;  // a power of two: the counters wrap with it

struct WebAudioRing {
  std::atomic<uint32_t> write{0};           // offset 0: samples stored, ever (the feeder)
  std::atomic<uint32_t> read{0};            // offset 4: samples played, ever (the worklet)
  std::atomic<uint32_t> workletReading{0};  // offset 8: 1 once the page's worklet plays the ring
  uint32_t size = kWebRingSize;             // offset 12
  uint8_t data[kWebRingSize] = {};          // offset 16: the card's bytes
  float hz[kWebRingSize] = {};              // offset 16 + size: the rate of each, in Hz
};
static_assert(offsetof(WebAudioRing, data) == 16);
static_assert(offsetof(WebAudioRing, hz) == 16 + kWebRingSize);

WebAudioRing& TheWebAudioRing();

}  // namespace pc::host
