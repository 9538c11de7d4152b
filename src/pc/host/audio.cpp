// The host's audio device: libpulse's output (pulse.cpp) where a PulseAudio
// server answers, else SDL2's. Through SDL the card's DAC runs on SDL's
// callback thread: each callback pulls the card samples it needs from the voice driver and converts
// them to the device's rate by linear interpolation. The converter's phase
// and its last two samples carry across a change of the card's rate at a
// block start, so the wave goes on without a step there; only the step size
// changes. When output stops, the converter's input glides back to the zero
// line instead of jumping to it.
#include "pc/host/audio.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "pc/host/audio_out.h"
#include "pc/host/common.h"
#include "pc/host/sdl.h"

namespace pc::host {
namespace {

// SDL2 is opened when the device output is first wanted (sdl.cpp).
const SdlLibrary* sdl = nullptr;

std::atomic<DacSource> source{nullptr};
std::atomic<bool> statsWanted{false};

// Which output plays: libpulse's, or SDL's (as OpenAudio found).
std::atomic<bool> throughPulse{false};
std::string sdlDriverWanted;  // SDL_AUDIODRIVER, set before OpenAudio
std::atomic<unsigned> speakerHz{0};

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
  double cardHz = 0;
  bool haveRate = false;
  // PC speaker.
  double tonePhase = 0;

  float NextInput(bool& idle) {
    if (inputIndex == inputCount && !idle) {
      double newHz = cardHz;
      inputCount = PullDac(input, sizeof input, &newHz);
      inputIndex = 0;
      if (inputCount > 0 && (!haveRate || newHz != cardHz)) {
        cardHz = newHz;
        haveRate = true;
        step = cardHz / deviceRate;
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
  std::atomic<bool> silentClock{false};
  std::atomic<uint64_t> silentGeneration{0};  // moved on by CloseAudio: every helper thread ends
  std::atomic<bool> lost{false};              // the device went away during play
  // Who pulls the DAC when the device is lost: the silent clock pulls only
  // under this lock and while its epoch is current, so handing the DAC back
  // to a reopened device (epoch moved on under the lock) never lets both pull.
  std::mutex pullMutex;
  std::atomic<uint64_t> silentEpoch{0};
  // The device's losses, for the line at the end (under mutex).
  unsigned lossCount = 0;
  double lostSeconds = 0;  // ended losses; the current one is counted at close
  std::chrono::steady_clock::time_point lostSince{};
  uint16_t wantSamples = 4096;  // as first opened, asked for again on reopening
  bool active = false;          // between OpenAudio and CloseAudio (the device may be lost meanwhile)
  bool subsystemUp = false;     // SDL's audio is initialised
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
  const unsigned hz = speakerHz.load();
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

// The stream length libpulse is asked for (PULSE_LATENCY_MSEC), in ms: the
// user's (from the host settings), else the player's own 150.
static std::atomic<double> userPulseLatencyMs{0};
static double PulseLatencyMs() {
  const double ms = userPulseLatencyMs.load();
  return ms > 0 && ms < 10000 ? ms : 150;
}

void SetPulseLatency(double userMs) { userPulseLatencyMs.store(userMs); }

// Whether SDL's audio runs through its PulseAudio driver (asked of the
// library already loaded, so the loader needs no further entry).
static bool UsingPulse() {
  void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) return false;
  auto current = reinterpret_cast<decltype(&SDL_GetCurrentAudioDriver)>(::dlsym(lib, "SDL_GetCurrentAudioDriver"));
  const char* name = current ? current() : nullptr;
  ::dlclose(lib);
  return name && std::strcmp(name, "pulseaudio") == 0;
}

// Brings SDL's audio up and opens the default device, paused, its rate and
// buffer given to the converter and the delay. The caller holds a.mutex.
// Keeps stderr quiet meanwhile (QuietStderr).
static bool OpenDeviceLocked(Audio& a, std::string* reason) {
  QuietStderr quiet;
  // Through a PulseAudio server (or PipeWire's stand-in for one), the
  // stream SDL asks for has the server write to SDL's audio thread on
  // nearly every block its sink plays (100 times a second on a 10 ms sink),
  // and those wake-ups were most of the CPU real-time play costs. libpulse's
  // own setting for the stream's length, 150 ms, leaves about 60 a second
  // (bench/realtime.sh). A value the user set is kept; other drivers do not
  // read it. Set before SDL's audio comes up, on the thread that opens it.
  if (userPulseLatencyMs.load() <= 0) ::setenv("PULSE_LATENCY_MSEC", "150", 1);
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (reason) *reason = sdl->GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = a.wantSamples;
  want.callback = Callback;
  a.device = sdl->OpenAudioDevice(nullptr, 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!a.device) {
    if (reason) *reason = sdl->GetError();
    sdl->QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  a.subsystemUp = true;
  Converter& c = a.converter;
  a.channels = std::max<int>(1, have.channels);
  c.deviceRate = have.freq > 0 ? have.freq : 48000;
  c.step = (c.haveRate ? c.cardHz : 15151.5) / c.deviceRate;
  a.stats.bufferSeconds = (have.samples > 0 ? have.samples : 1024) / c.deviceRate;
  cardSamplesPerFrame.store(c.step);
  // Heard after one device buffer; through PulseAudio the server's queue,
  // filled a buffer at a time up to its 150 ms, holds half a buffer's
  // length more than that on average (measured: bench/realtime.sh).
  double delay = have.samples > 0 ? have.samples : 4096;
  const double queued = c.deviceRate * (PulseLatencyMs() / 1000.0);
  if (UsingPulse() && queued > delay) delay = (delay + queued) / 2;
  a.delayFrames.store(delay);
  return true;
}

static void StartWatchdog();

// libpulse first, unless SDL_AUDIODRIVER names another of SDL's drivers: a
// PulseAudio server (or PipeWire's stand-in) then takes the card's bytes as
// they are. Without one, SDL2 chooses among its drivers as before.
static bool WantPulse() {
  return sdlDriverWanted.empty() || sdlDriverWanted == "pulseaudio" || sdlDriverWanted == "pulse";
}

bool OpenAudio(std::string* reason) {
  if (throughPulse.load()) return true;
  if (WantPulse() && PulseOpen(nullptr)) {
    throughPulse.store(true);
    return true;
  }
  Audio& a = A();
  std::lock_guard lock(a.mutex);
  if (a.active) return true;
  if (!sdl && !(sdl = LoadSdl(reason))) return false;
  // About 85 ms a callback: the sound server's thread then wakes a few dozen
  // times a second instead of hundreds, which is most of the CPU a playing
  // module costs; the screen makes up for the longer delay (AudioDelay...).
  a.wantSamples = 4096;
  a.stats = {};
  a.stats.wanted = statsWanted.load();
  if (!OpenDeviceLocked(a, reason)) return false;
  a.active = true;
  a.lost.store(false);
  a.lossCount = 0;
  a.lostSeconds = 0;
  sdl->PauseAudioDevice(a.device, 0);
  StartWatchdog();
  return true;
}

// A device that goes away during play (its sound server ended) stops its
// callbacks for good, and the player would wait for a marker for ever; so a
// watchdog looks at the device's state. Once SDL has stopped it, the silent
// clock plays the card on in real time, and about once a second the
// watchdog tries to open the device again (a server started again, perhaps
// a new one: SDL's audio is brought down and up so that it connects anew).
// When it opens, the silent clock hands the DAC back to the callback, which
// goes on where the card is then. The attempts are made here, never on the
// main thread, so the player and its screen go on meanwhile; the end says
// once what happened.
static void StartWatchdog() {
  Audio& a = A();
  const uint64_t generation = a.silentGeneration.load();
  std::thread([generation] {
    using clock = std::chrono::steady_clock;
    constexpr auto kRetry = std::chrono::seconds(1);
    Audio& a = A();
    auto nextTry = clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(a.mutex);
      if (!a.active || a.silentGeneration.load() != generation) return;
      const auto now = clock::now();
      if (!a.lost.load()) {
        if (!a.device || sdl->GetAudioDeviceStatus(a.device) != SDL_AUDIO_STOPPED) continue;
        a.lost.store(true);
        ++a.lossCount;
        a.lostSince = now;
        a.delayFrames.store(0);  // nothing is held for the screen to wait for
        StartSilentClock();
        nextTry = now + kRetry;
        continue;
      }
      if (now < nextTry) continue;
      // The lost device's thread has stopped calling back; close it, and
      // SDL's audio with it, so that the next open finds the server anew.
      {
        QuietStderr quiet;
        if (a.device) sdl->CloseAudioDevice(a.device);
        a.device = 0;
        if (a.subsystemUp) sdl->QuitSubSystem(SDL_INIT_AUDIO);
        a.subsystemUp = false;
      }
      if (!OpenDeviceLocked(a, nullptr)) {
        nextTry = clock::now() + kRetry;
        continue;
      }
      {
        std::lock_guard pull(a.pullMutex);  // the silent clock is between pulls
        a.silentEpoch.fetch_add(1);
        a.silentClock.store(false);
        a.lost.store(false);
      }
      a.lostSeconds += std::chrono::duration<double>(clock::now() - a.lostSince).count();
      // What the converter held is from before the loss: start afresh from
      // the zero line, at the card's present place.
      Converter& c = a.converter;
      c.inputCount = c.inputIndex = 0;
      c.prev = c.next = 0;
      c.phase = 0;
      sdl->PauseAudioDevice(a.device, 0);
    }
  }).detach();
}

// No device: the DAC still runs at the card's pace, into nothing, so markers
// come when they would and the program keeps real time. It pulls only under
// pullMutex and while its epoch is current, so a device that opens again
// takes the DAC over cleanly.
void StartSilentClock() {
  Audio& a = A();
  if (a.silentClock.exchange(true)) return;
  const uint64_t generation = a.silentGeneration.load();
  const uint64_t epoch = a.silentEpoch.load();
  std::thread([generation, epoch] {
    Audio& a = A();
    using clock = std::chrono::steady_clock;
    uint8_t sink[4096];
    double owed = 0;
    double hz = 15151.5;
    auto last = clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard pull(a.pullMutex);
      if (a.silentGeneration.load() != generation || a.silentEpoch.load() != epoch) return;
      const auto now = clock::now();
      owed += std::chrono::duration<double>(now - last).count() * hz;
      last = now;
      if (owed > 65536) owed = 65536;  // after a long stall, do not race to catch up
      while (owed >= 1) {
        const size_t want = std::min<size_t>(sizeof sink, static_cast<size_t>(owed));
        const size_t got = PullDac(sink, want, &hz);
        if (got == 0) {
          owed = 0;
          break;
        }
        owed -= static_cast<double>(got);
      }
    }
  }).detach();
}

// The line at the end about a device that went away: how often, for how
// long, and whether it came back.
void SayAudioLosses(unsigned count, double seconds, bool back) {
  if (count == 0) return;
  char times[32] = "";
  if (count > 1) std::snprintf(times, sizeof times, " %u times", count);
  char line[256];
  std::snprintf(line, sizeof line,
                "quavmill: the audio device went away%s during play (its sound server ended?) for %.1f s%s; %s.\n",
                times, seconds, count > 1 ? " in all" : "",
                back ? "it came back and the sound went on" : "it did not come back: played on silently to the end");
  std::fwrite(line, 1, std::strlen(line), stderr);
}

static void SayLosses(Audio& a) {
  const bool back = !a.lost.load();
  double seconds = a.lostSeconds;
  if (!back) seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - a.lostSince).count();
  SayAudioLosses(a.lossCount, seconds, back);
}

void CloseAudio() {
  if (throughPulse.load()) {
    PulseClose();
    throughPulse.store(false);
  }
  Audio& a = A();
  a.silentGeneration.fetch_add(1);
  a.silentClock.store(false);
  std::lock_guard lock(a.mutex);
  if (!a.active) return;
  a.active = false;
  if (a.device) sdl->CloseAudioDevice(a.device);  // the callback has returned for good after this
  a.device = 0;
  a.delayFrames.store(0);
  SayLosses(a);
  a.lost.store(false);
  a.lossCount = 0;
  if (a.stats.wanted) {
    const CallbackStats& st = a.stats;
    std::fprintf(stderr,
                 "quavmill: audio: %llu callbacks, %llu frames at %.0f Hz, buffer %.1f ms, longest gap %.1f ms, "
                 "%llu later than two buffers\n",
                 static_cast<unsigned long long>(st.callbacks), static_cast<unsigned long long>(st.frames),
                 a.converter.deviceRate, st.bufferSeconds * 1000, st.longestGap * 1000,
                 static_cast<unsigned long long>(st.late));
  }
  if (a.subsystemUp) sdl->QuitSubSystem(SDL_INIT_AUDIO);
  a.subsystemUp = false;
}

uint64_t AudioDelayCardSamples() {
  if (throughPulse.load(std::memory_order_relaxed)) return PulseDelayCardSamples();
  return static_cast<uint64_t>(A().delayFrames.load(std::memory_order_relaxed) *
                               cardSamplesPerFrame.load(std::memory_order_relaxed));
}

void SetSpeakerTone(unsigned hz) { speakerHz.store(hz); }

void SetAudioSource(DacSource pull) { source.store(pull); }
void SetAudioStats(bool on) { statsWanted.store(on); }
void SetSdlAudioDriver(const std::string& name) { sdlDriverWanted = name; }

size_t PullDac(uint8_t* out, size_t n, double* hz) {
  const DacSource pull = source.load();
  return pull ? pull(out, n, hz) : 0;
}
unsigned SpeakerToneHz() { return speakerHz.load(std::memory_order_relaxed); }
bool AudioStatsWanted() { return statsWanted.load(); }
double UserPulseLatencyMs() { return userPulseLatencyMs.load(); }

}  // namespace pc::host
