// The browser's end of the card's DAC. The page's AudioWorklet plays from a
// ring of card samples in the program's shared memory, each with the rate it
// was played at, and converts them to its own rate; a feeder
// thread here keeps the ring filled a little ahead of the worklet, pulling
// the samples from the voice driver as SDL's callback does natively. Until
// the page says a worklet reads the ring (no sound allowed yet, or no
// AudioContext at all), the feeder reads it itself at the card's rate: the
// silent real-time clock of a host without an audio device.
#include "pc/host/audio.h"

#include <emscripten.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "pc/host/web/ring.h"

namespace pc::host {
namespace {

std::atomic<DacSource> source{nullptr};
std::mutex lifeLock;
std::thread feeder;
std::atomic<bool> running{false};

// What the worklet may hold ahead of what it plays: enough for a browser's
// audio thread that is late by a frame or two, short enough that the screen
// (shown when a sample is heard) stays close to the sound.
constexpr double kLeadSeconds = 0.12;
constexpr auto kFeedPeriod = std::chrono::milliseconds(8);
// The pace of an empty ring: the card's default rate, about 15 kHz.
constexpr double kIdleHz = 1000000.0 / (256 - 0xBE);

void Feed() {
  WebAudioRing& ring = TheWebAudioRing();
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  double owed = 0;  // card samples the silent clock has yet to read
  uint8_t chunk[1024];
  while (running.load()) {
    std::this_thread::sleep_for(kFeedPeriod);
    const auto now = clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    uint32_t write = ring.write.load(std::memory_order_relaxed);
    uint32_t read = ring.read.load(std::memory_order_acquire);
    const double rate = write == read ? kIdleHz : ring.hz[(write - 1) % kWebRingSize];
    if (ring.workletReading.load(std::memory_order_acquire) == 0) {
      // Nobody listens: play the ring away in real time.
      owed += seconds * rate;
      const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(owed), write - read);
      owed -= take;
      if (write == read) owed = std::min(owed, rate * kLeadSeconds);
      read += take;
      ring.read.store(read, std::memory_order_release);
    }
    const DacSource pull = source.load();
    if (!pull) continue;
    const uint32_t target = static_cast<uint32_t>(rate * kLeadSeconds);
    while (write - read < target) {
      double hz = rate;
      const size_t want = std::min<size_t>(sizeof chunk, target - (write - read));
      const size_t got = pull(chunk, want, &hz);
      if (got == 0) break;  // the card is not playing
      for (size_t i = 0; i < got; ++i, ++write) {
        ring.data[write % kWebRingSize] = chunk[i];
        ring.hz[write % kWebRingSize] = static_cast<float>(hz);
      }
      ring.write.store(write, std::memory_order_release);
    }
  }
}

}  // namespace

WebAudioRing& TheWebAudioRing() {
  static WebAudioRing ring;
  return ring;
}

void SetAudioSource(DacSource pull) { source.store(pull); }
void SetPulseLatency(double) {}
// The browser chooses its own audio output; SDL_AUDIODRIVER means nothing here.
void SetSdlAudioDriver(const std::string&) {}
void SetAudioStats(bool) {}

bool OpenAudio(std::string*) {
  std::lock_guard lock(lifeLock);
  if (running.load()) return true;
  WebAudioRing& ring = TheWebAudioRing();
  ring.read.store(ring.write.load());
  running.store(true);
  feeder = std::thread(Feed);
  return true;
}

// The feeder is the clock whether or not anybody hears it.
void StartSilentClock() {}

void CloseAudio() {
  std::lock_guard lock(lifeLock);
  if (!running.exchange(false)) return;
  if (feeder.joinable()) {
    if (feeder.get_id() == std::this_thread::get_id())
      feeder.detach();
    else
      feeder.join();
  }
}

uint64_t AudioDelaySourceSamples() {
  WebAudioRing& ring = TheWebAudioRing();
  return ring.write.load(std::memory_order_relaxed) - ring.read.load(std::memory_order_relaxed);
}

// The browser has no PC speaker; the usage text's beep is not heard.
void SetSpeakerTone(unsigned) {}

}  // namespace pc::host

// For the page: where the ring lies in the program's memory.
extern "C" EMSCRIPTEN_KEEPALIVE uintptr_t quav_web_audio_ring() {
  return reinterpret_cast<uintptr_t>(&pc::host::TheWebAudioRing());
}
