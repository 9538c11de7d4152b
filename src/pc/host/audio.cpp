// The host's audio device. The card's DAC runs on SDL's callback thread: each
// callback pulls the card samples it needs from the voice driver and converts
// them to the device's rate by linear interpolation. The converter's phase
// and its last two samples carry across a change of the card's rate at a
// block start, so the wave goes on without a step there; only the step size
// changes. When output stops, the converter's input glides back to the zero
// line instead of jumping to it.
#include "pc/host/audio.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pc/host/common.h"
#include "pc/host/sdl.h"

namespace pc::host {
namespace {

// SDL2 is opened when the device output is first wanted (sdl.cpp).
const SdlLibrary* sdl = nullptr;

std::atomic<DacSource> source{nullptr};
std::atomic<bool> statsWanted{false};

size_t DacPull(uint8_t* out, size_t n, uint8_t* tc) {
  const DacSource pull = source.load();
  return pull ? pull(out, n, tc) : 0;
}

// Card samples per device frame, as the converter last set it (read by the
// presenter's thread for the device's delay).
std::atomic<double> cardSamplesPerFrame{15151.5 / 48000};

struct Converter {
  double deviceRate = 48000;
  double step = 15151.5 / 48000;
  double phase = 0;
  float prev = 0, next = 0;  // card samples, centred: -128..127
  uint8_t input[256];
  size_t inputCount = 0, inputIndex = 0;
  uint8_t tc = 0;
  bool haveTc = false;
  // PC speaker.
  double tonePhase = 0;

  float NextInput(bool& idle) {
    if (inputIndex == inputCount && !idle) {
      uint8_t newTc = tc;
      inputCount = DacPull(input, sizeof input, &newTc);
      inputIndex = 0;
      if (inputCount > 0 && (!haveTc || newTc != tc)) {
        tc = newTc;
        haveTc = true;
        step = CardRate(tc) / deviceRate;
        cardSamplesPerFrame.store(step, std::memory_order_relaxed);
      }
      if (inputCount == 0) idle = true;
    }
    if (inputIndex < inputCount) return static_cast<float>(input[inputIndex++]) - 128.0f;
    return next * 0.995f;  // nothing plays: glide to the zero line
  }
};

// QUAVERMILL_AUDIO_STATS set: at close, one line on stderr about the
// callbacks (how many, the longest gap between two, how many came later than
// twice the device buffer's length), to look for underruns on long runs.
struct CallbackStats {
  bool wanted = false;
  uint64_t callbacks = 0, frames = 0, late = 0;
  double longestGap = 0, bufferSeconds = 0;
  std::chrono::steady_clock::time_point last{};
};

struct Audio {
  std::mutex mutex;
  // Device frames taken from the DAC but not yet heard: one device buffer.
  std::atomic<double> delayFrames{0};
  CallbackStats stats;
  SDL_AudioDeviceID device = 0;
  int channels = 1;
  Converter converter;
  std::atomic<unsigned> toneHz{0};
  std::atomic<bool> silentClock{false};
  std::atomic<uint64_t> silentGeneration{0};
  std::atomic<bool> lost{false};  // the device went away during play
};

Audio& A() {
  static Audio* a = new Audio;  // never destroyed: the callback may outlive main
  return *a;
}

void Callback(void*, Uint8* stream, int bytes) {
  Audio& a = A();
  Converter& c = a.converter;
  auto* out = reinterpret_cast<int16_t*>(stream);
  const int frames = bytes / static_cast<int>(sizeof(int16_t)) / a.channels;
  if (a.lost.load()) {  // the silent clock plays the card now
    std::fill_n(stream, bytes, Uint8{0});
    return;
  }
  const unsigned hz = a.toneHz.load();
  const double toneStep = hz ? hz / c.deviceRate : 0;
  if (a.stats.wanted) {
    CallbackStats& st = a.stats;
    const auto now = std::chrono::steady_clock::now();
    if (st.callbacks > 0) {
      const double gap = std::chrono::duration<double>(now - st.last).count();
      st.longestGap = std::max(st.longestGap, gap);
      if (gap > 2 * st.bufferSeconds) ++st.late;
    }
    st.last = now;
    ++st.callbacks;
    st.frames += static_cast<uint64_t>(frames);
  }
  bool idle = false;
  for (int f = 0; f < frames; ++f) {
    while (c.phase >= 1.0) {
      c.prev = c.next;
      c.next = c.NextInput(idle);
      c.phase -= 1.0;
    }
    float v = (c.prev + (c.next - c.prev) * static_cast<float>(c.phase)) * 256.0f;
    c.phase += c.step;
    if (hz) {
      v += (c.tonePhase < 0.5 ? 6000.0f : -6000.0f);
      c.tonePhase += toneStep;
      if (c.tonePhase >= 1.0) c.tonePhase -= 1.0;
    }
    const auto s = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    for (int ch = 0; ch < a.channels; ++ch) *out++ = s;
  }
}

}  // namespace

static void StartWatchdog();

bool OpenAudio(std::string* reason) {
  Audio& a = A();
  std::lock_guard lock(a.mutex);
  if (a.device) return true;
  if (!sdl && !(sdl = LoadSdl(reason))) return false;
  QuietStderr quiet;  // ALSA's complaints about missing cards
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (reason) *reason = sdl->GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  // About 85 ms a callback: the sound server's thread then wakes a few dozen
  // times a second instead of hundreds, which is most of the CPU a playing
  // module costs; the screen makes up for the longer delay (AudioDelay...).
  want.samples = 4096;
  want.callback = Callback;
  a.device = sdl->OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!a.device) {
    if (reason) *reason = sdl->GetError();
    sdl->QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  a.channels = std::max<int>(1, have.channels);
  a.converter.deviceRate = have.freq > 0 ? have.freq : 48000;
  a.converter.step = 15151.5 / a.converter.deviceRate;
  a.stats = {};
  a.stats.wanted = statsWanted.load();
  a.stats.bufferSeconds = (have.samples > 0 ? have.samples : 1024) / a.converter.deviceRate;
  cardSamplesPerFrame.store(a.converter.step);
  a.delayFrames.store(have.samples > 0 ? have.samples : 4096);
  a.lost.store(false);
  sdl->PauseAudioDevice(a.device, 0);
  StartWatchdog();
  return true;
}

// A device that goes away during play (the sound server ended) stops its
// callbacks for good, and the player would wait for a marker for ever; so a
// watchdog looks at the device's state, and once SDL has stopped it the
// silent clock plays the card on in real time, and the end says so once.
static void StartWatchdog() {
  Audio& a = A();
  const uint64_t generation = a.silentGeneration.load();
  std::thread([generation] {
    Audio& a = A();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      {
        std::lock_guard lock(a.mutex);
        if (!a.device || a.silentGeneration.load() != generation) return;
        if (sdl->GetAudioDeviceStatus(a.device) != SDL_AUDIO_STOPPED) continue;
        a.lost.store(true);
      }
      StartSilentClock();
      return;
    }
  }).detach();
}

// No device: the DAC still runs at the card's pace, into nothing, so markers
// come when they would and the program keeps real time.
void StartSilentClock() {
  Audio& a = A();
  if (a.silentClock.exchange(true)) return;
  const uint64_t generation = a.silentGeneration.load();
  std::thread([generation] {
    Audio& a = A();
    using clock = std::chrono::steady_clock;
    uint8_t sink[4096];
    double owed = 0;
    uint8_t tc = 0xBE;
    auto last = clock::now();
    while (a.silentGeneration.load() == generation) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = clock::now();
      owed += std::chrono::duration<double>(now - last).count() * CardRate(tc);
      last = now;
      if (owed > 65536) owed = 65536;  // after a long stall, do not race to catch up
      while (owed >= 1) {
        const size_t want = std::min<size_t>(sizeof sink, static_cast<size_t>(owed));
        const size_t got = DacPull(sink, want, &tc);
        if (got == 0) {
          owed = 0;
          break;
        }
        owed -= static_cast<double>(got);
      }
    }
  }).detach();
}

void CloseAudio() {
  Audio& a = A();
  a.silentGeneration.fetch_add(1);
  a.silentClock.store(false);
  std::lock_guard lock(a.mutex);
  if (!a.device) return;
  sdl->CloseAudioDevice(a.device);  // the callback has returned for good after this
  a.device = 0;
  a.delayFrames.store(0);
  if (a.lost.exchange(false)) {
    const char line[] =
        "quavmill: the audio device went away during play (its sound server ended?); played on silently.\n";
    std::fwrite(line, 1, sizeof line - 1, stderr);
  }
  if (a.stats.wanted) {
    const CallbackStats& st = a.stats;
    std::fprintf(stderr,
                 "quavmill: audio: %llu callbacks, %llu frames at %.0f Hz, buffer %.1f ms, longest gap %.1f ms, "
                 "%llu later than two buffers\n",
                 static_cast<unsigned long long>(st.callbacks), static_cast<unsigned long long>(st.frames),
                 a.converter.deviceRate, st.bufferSeconds * 1000, st.longestGap * 1000,
                 static_cast<unsigned long long>(st.late));
  }
  sdl->QuitSubSystem(SDL_INIT_AUDIO);
}

uint64_t AudioDelayCardSamples() {
  return static_cast<uint64_t>(A().delayFrames.load(std::memory_order_relaxed) *
                               cardSamplesPerFrame.load(std::memory_order_relaxed));
}

void SetSpeakerTone(unsigned hz) { A().toneHz.store(hz); }

void SetAudioSource(DacSource pull) { source.store(pull); }
void SetAudioStats(bool on) { statsWanted.store(on); }

}  // namespace pc::host
