// The audio device through libpulse. The card's own bytes (unsigned 8-bit,
// mono, at the card's rate) go to the sound server as they are: nothing is
// converted in the player, and the server resamples once for its sink. The
// stream is long (500 ms unless PULSE_LATENCY_MSEC says otherwise) and asked
// for in quarters, so the server wakes the player about eight times a second
// rather than for each block its sink plays.
//
// Everything runs on libpulse's one thread, from its own wake-ups: the
// writes the server asks for; when the server goes away, the silent clock
// that plays the card on in real time and, once a second, an attempt to
// reach a server again. No other thread watches.
//
// libpulse is opened at run time, as SDL2 is (sdl.h): linked, it and the
// libraries it pulls in would cost every file render start-up time for a
// device it never opens.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "pc/host/audio_out.h"

namespace pc::host {
namespace {

struct PulseLibrary {
  decltype(&pa_threaded_mainloop_new) mainloopNew = nullptr;
  decltype(&pa_threaded_mainloop_free) mainloopFree = nullptr;
  decltype(&pa_threaded_mainloop_start) mainloopStart = nullptr;
  decltype(&pa_threaded_mainloop_stop) mainloopStop = nullptr;
  decltype(&pa_threaded_mainloop_lock) lock = nullptr;
  decltype(&pa_threaded_mainloop_unlock) unlock = nullptr;
  decltype(&pa_threaded_mainloop_wait) wait = nullptr;
  decltype(&pa_threaded_mainloop_signal) signal = nullptr;
  decltype(&pa_threaded_mainloop_get_api) getApi = nullptr;
  decltype(&pa_threaded_mainloop_set_name) setName = nullptr;
  decltype(&pa_threaded_mainloop_in_thread) inThread = nullptr;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_get_state) contextState = nullptr;
  decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
  decltype(&pa_context_errno) contextErrno = nullptr;
  decltype(&pa_strerror) strerror = nullptr;
  decltype(&pa_stream_new) streamNew = nullptr;
  decltype(&pa_stream_unref) streamUnref = nullptr;
  decltype(&pa_stream_connect_playback) connectPlayback = nullptr;
  decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
  decltype(&pa_stream_get_state) streamState = nullptr;
  decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
  decltype(&pa_stream_set_write_callback) setWriteCallback = nullptr;
  decltype(&pa_stream_set_underflow_callback) setUnderflowCallback = nullptr;
  decltype(&pa_stream_begin_write) beginWrite = nullptr;
  decltype(&pa_stream_write) write = nullptr;
  decltype(&pa_stream_get_latency) latency = nullptr;
  decltype(&pa_stream_update_timing_info) updateTiming = nullptr;
  decltype(&pa_stream_update_sample_rate) updateRate = nullptr;
  decltype(&pa_stream_set_buffer_attr) setBufferAttr = nullptr;
  decltype(&pa_operation_unref) operationUnref = nullptr;
};

bool LoadPulse(PulseLibrary& p, std::string* reason) {
  static void* lib = nullptr;
  if (!lib) lib = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    if (reason) *reason = "libpulse.so.0 is not installed";
    return false;
  }
  bool all = true;
  auto get = [&all](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
    if (!fn) all = false;
  };
  get(p.mainloopNew, "pa_threaded_mainloop_new");
  get(p.mainloopFree, "pa_threaded_mainloop_free");
  get(p.mainloopStart, "pa_threaded_mainloop_start");
  get(p.mainloopStop, "pa_threaded_mainloop_stop");
  get(p.lock, "pa_threaded_mainloop_lock");
  get(p.unlock, "pa_threaded_mainloop_unlock");
  get(p.wait, "pa_threaded_mainloop_wait");
  get(p.signal, "pa_threaded_mainloop_signal");
  get(p.getApi, "pa_threaded_mainloop_get_api");
  get(p.setName, "pa_threaded_mainloop_set_name");
  get(p.inThread, "pa_threaded_mainloop_in_thread");
  get(p.contextNew, "pa_context_new");
  get(p.contextUnref, "pa_context_unref");
  get(p.contextConnect, "pa_context_connect");
  get(p.contextDisconnect, "pa_context_disconnect");
  get(p.contextState, "pa_context_get_state");
  get(p.contextSetStateCallback, "pa_context_set_state_callback");
  get(p.contextErrno, "pa_context_errno");
  get(p.strerror, "pa_strerror");
  get(p.streamNew, "pa_stream_new");
  get(p.streamUnref, "pa_stream_unref");
  get(p.connectPlayback, "pa_stream_connect_playback");
  get(p.streamDisconnect, "pa_stream_disconnect");
  get(p.streamState, "pa_stream_get_state");
  get(p.streamSetStateCallback, "pa_stream_set_state_callback");
  get(p.setWriteCallback, "pa_stream_set_write_callback");
  get(p.setUnderflowCallback, "pa_stream_set_underflow_callback");
  get(p.beginWrite, "pa_stream_begin_write");
  get(p.write, "pa_stream_write");
  get(p.latency, "pa_stream_get_latency");
  get(p.updateTiming, "pa_stream_update_timing_info");
  get(p.updateRate, "pa_stream_update_sample_rate");
  get(p.setBufferAttr, "pa_stream_set_buffer_attr");
  get(p.operationUnref, "pa_operation_unref");
  if (!all && reason) *reason = "libpulse.so.0 lacks a function the player uses";
  return all;
}

using Clock = std::chrono::steady_clock;
constexpr double kDefaultStreamMs = 500;
constexpr auto kRetry = std::chrono::seconds(1);
constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr int kSilentTickMs = 50;
constexpr auto kTimingEvery = std::chrono::seconds(2);

struct Pulse {
  PulseLibrary lib;
  bool loaded = false;
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool active = false;  // between PulseOpen and PulseClose
  bool opening = false;
  // The stream's rate: the card's, rounded (the server takes whole Hz; the
  // 0.003% at most is no pitch anyone hears).
  double hz = 15151.5;
  double streamMs = kDefaultStreamMs;
  // The output's own state: the last level (centred) for the glide to the
  // zero line when nothing plays, fill written since the card last played.
  float level = 0;
  uint64_t idleBytes = 0;
  double tonePhase = 0;
  // The server gone: the silent clock and the attempts to reach one.
  bool lost = false;
  unsigned lossCount = 0;
  double lostSeconds = 0;
  Clock::time_point lostSince{}, lastSilent{}, nextTry{};
  Clock::time_point nextTiming{};  // the next timing update asked of the server
  double owed = 0;
  pa_time_event* timer = nullptr;
  // Figures for QUAVERMILL_AUDIO_STATS.
  bool statsWanted = false;
  uint64_t requests = 0, bytes = 0, late = 0, underflows = 0;
  double longestGap = 0;
  Clock::time_point lastRequest{};
  // For the screen: what the server held, in seconds, when the card last
  // moved on, and the card's rate then.
  std::atomic<double> delaySeconds{0};
  std::atomic<double> delayHz{15151.5};
};

Pulse& ThePulse() {
  static Pulse* p = new Pulse;  // never destroyed: libpulse's thread may outlive main
  return *p;
}

uint32_t Bytes(const Pulse& p, double ms) { return static_cast<uint32_t>(std::max(64.0, p.hz * ms / 1000)); }

pa_buffer_attr Attr(const Pulse& p) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = Bytes(p, p.streamMs);
  attr.prebuf = static_cast<uint32_t>(-1);
  // Asked for in quarters. The server asks its sink for a latency of the
  // stream less two requests: with requests of half the stream that is
  // nothing, and the sink would wake every half millisecond.
  attr.minreq = attr.tlength / 4;
  attr.fragsize = static_cast<uint32_t>(-1);
  return attr;
}

uint32_t StreamRate(double hz) { return static_cast<uint32_t>(std::clamp(std::lround(hz), 1L, long{PA_RATE_MAX})); }

// Fills out with what the card plays (the glide to the zero line where it
// plays nothing), the speaker's tone laid over it. Sets *rateMoved when the
// card's rate changed; the stream then takes it for the whole chunk (a rate
// changes at a block's start, by a key or a new module).
size_t Fill(Pulse& p, uint8_t* out, size_t n, bool* rateMoved, bool* afterIdle) {
  size_t got = 0;
  const bool wasIdle = p.idleBytes >= Attr(p).tlength;
  while (got < n) {
    double hz = p.hz;
    const size_t k = PullDac(out + got, n - got, &hz);
    if (k == 0) {
      p.idleBytes += n - got;
      for (; got < n; ++got) {
        p.level *= 0.995f;
        out[got] = static_cast<uint8_t>(128 + std::lround(p.level));
      }
      break;
    }
    if (std::fabs(hz - p.hz) > 0.01) {
      p.hz = hz;
      *rateMoved = true;
    }
    if (got == 0 && wasIdle) *afterIdle = true;
    got += k;
    p.level = static_cast<float>(out[got - 1]) - 128.0f;
    p.idleBytes = 0;
  }
  if (const unsigned tone = SpeakerToneHz()) {
    const double step = tone / p.hz;
    for (size_t i = 0; i < n; ++i) {
      const int v = out[i] + (p.tonePhase < 0.5 ? 23 : -23);
      out[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      p.tonePhase += step;
      if (p.tonePhase >= 1.0) p.tonePhase -= 1.0;
    }
  }
  return got;
}

void OnWrite(pa_stream* s, size_t wanted, void*) {
  Pulse& p = ThePulse();
  if (s != p.stream || p.lost) return;
  const auto now = Clock::now();
  if (p.statsWanted) {
    if (p.requests > 0) {
      const double gap = std::chrono::duration<double>(now - p.lastRequest).count();
      p.longestGap = std::max(p.longestGap, gap);
      if (gap > 2 * p.streamMs / 1000) ++p.late;
    }
    p.lastRequest = now;
    ++p.requests;
  }
  bool first = true, seekedBack = false;
  size_t written = 0;
  while (wanted > 0) {
    void* data = nullptr;
    size_t n = wanted;
    if (p.lib.beginWrite(s, &data, &n) < 0 || !data || n == 0) break;
    n = std::min(n, wanted);
    bool rateMoved = false, afterIdle = false;
    Fill(p, static_cast<uint8_t*>(data), n, &rateMoved, &afterIdle);
    if (rateMoved) {
      if (pa_operation* o = p.lib.updateRate(s, StreamRate(p.hz), nullptr, nullptr)) p.lib.operationUnref(o);
      const pa_buffer_attr attr = Attr(p);
      if (pa_operation* o = p.lib.setBufferAttr(s, &attr, nullptr, nullptr)) p.lib.operationUnref(o);
    }
    // The first sound after a silence goes in at once, over the fill the
    // server still holds, rather than a stream's length behind it.
    const bool seek = first && afterIdle;
    if (p.lib.write(s, data, n, nullptr, 0, seek ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE) < 0) break;
    seekedBack |= seek;
    first = false;
    wanted -= n;
    written += n;
  }
  p.bytes += written;
  if (now >= p.nextTiming) {
    p.nextTiming = now + kTimingEvery;
    if (pa_operation* o = p.lib.updateTiming(s, nullptr, nullptr)) p.lib.operationUnref(o);
  }
  pa_usec_t usec = 0;
  int negative = 0;
  double held = seekedBack ? written / p.hz : Attr(p).tlength / p.hz;
  if (!seekedBack && p.lib.latency(s, &usec, &negative) == 0) held = negative ? 0 : usec / 1e6;
  p.delayHz.store(p.hz, std::memory_order_relaxed);
  p.delaySeconds.store(held, std::memory_order_relaxed);
}

void OnUnderflow(pa_stream*, void*) { ++ThePulse().underflows; }

void OnContextState(pa_context* c, void*);
void OnStreamState(pa_stream* s, void*);
void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*);

timeval TimeIn(int ms) {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  tv.tv_usec += (ms % 1000) * 1000;
  tv.tv_sec += ms / 1000 + tv.tv_usec / 1000000;
  tv.tv_usec %= 1000000;
  return tv;
}

// Starts reaching the server: the state callbacks go on from there. False
// when libpulse refuses at once.
bool Connect(Pulse& p) {
  p.context = p.lib.contextNew(p.api, "Quavermill");
  if (!p.context) return false;
  p.lib.contextSetStateCallback(p.context, &OnContextState, nullptr);
  // Never starts a server of its own: the user's desktop does that.
  return p.lib.contextConnect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void Drop(Pulse& p) {
  if (p.stream) {
    p.lib.setWriteCallback(p.stream, nullptr, nullptr);
    p.lib.setUnderflowCallback(p.stream, nullptr, nullptr);
    p.lib.streamSetStateCallback(p.stream, nullptr, nullptr);
    p.lib.streamDisconnect(p.stream);
    p.lib.streamUnref(p.stream);
    p.stream = nullptr;
  }
  if (p.context) {
    p.lib.contextSetStateCallback(p.context, nullptr, nullptr);
    p.lib.contextDisconnect(p.context);
    p.lib.contextUnref(p.context);
    p.context = nullptr;
  }
}

bool OpenStream(Pulse& p) {
  pa_sample_spec format;
  format.format = PA_SAMPLE_U8;
  format.rate = StreamRate(p.hz);
  format.channels = 1;
  p.stream = p.lib.streamNew(p.context, "Quavermill", &format, nullptr);
  if (!p.stream) return false;
  p.lib.streamSetStateCallback(p.stream, &OnStreamState, nullptr);
  p.lib.setWriteCallback(p.stream, &OnWrite, nullptr);
  p.lib.setUnderflowCallback(p.stream, &OnUnderflow, nullptr);
  const pa_buffer_attr attr = Attr(p);
  // Not ADJUST_LATENCY: it would ask the sink for the stream less two
  // requests; without it the stream is the server's queue and the sink
  // keeps its own pace. The timing is interpolated between updates asked
  // for every few seconds (OnWrite), not libpulse's automatic ones, which
  // would wake this thread as often again as the requests do.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_VARIABLE_RATE | PA_STREAM_INTERPOLATE_TIMING);
  return p.lib.connectPlayback(p.stream, nullptr, &attr, flags, nullptr, nullptr) >= 0;
}

bool Failed(pa_context_state_t s) { return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED; }
bool Failed(pa_stream_state_t s) { return s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED; }

// The server went away: the card plays on in real time into nothing, and
// the timer tries to reach a server again.
void Lose(Pulse& p) {
  if (p.lost) return;
  const auto now = Clock::now();
  p.lost = true;
  ++p.lossCount;
  p.lostSince = p.lastSilent = now;
  p.owed = 0;
  p.nextTry = now + kRetry;
  p.delaySeconds.store(0);  // nothing is held for the screen to wait for
  if (!p.timer) {
    const timeval at = TimeIn(kSilentTickMs);
    p.timer = p.api->time_new(p.api, &at, &OnTimer, nullptr);
  }
}

void OnContextState(pa_context* c, void*) {
  Pulse& p = ThePulse();
  if (c != p.context) return;
  const pa_context_state_t s = p.lib.contextState(c);
  if (p.opening) {
    if (s == PA_CONTEXT_READY || Failed(s)) p.lib.signal(p.loop, 0);
    return;
  }
  if (s == PA_CONTEXT_READY && p.lost && !p.stream && !OpenStream(p)) return;  // the timer drops it
  if (Failed(s)) Lose(p);
}

void OnStreamState(pa_stream* s, void*) {
  Pulse& p = ThePulse();
  if (s != p.stream) return;
  const pa_stream_state_t state = p.lib.streamState(s);
  if (p.opening) {
    if (state == PA_STREAM_READY || Failed(state)) p.lib.signal(p.loop, 0);
    return;
  }
  if (state == PA_STREAM_READY && p.lost) {
    // Back: the card goes on where it is now, from the zero line.
    p.lost = false;
    p.lostSeconds += std::chrono::duration<double>(Clock::now() - p.lostSince).count();
    p.level = 0;
    p.idleBytes = 0;
    p.nextTiming = {};
    if (p.timer) p.api->time_free(p.timer);
    p.timer = nullptr;
  }
  if (Failed(state)) Lose(p);
}

// While the server is gone: the card's DAC at its pace, and about once a
// second a new attempt to reach a server (perhaps a new one).
void OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void*) {
  Pulse& p = ThePulse();
  if (e != p.timer || !p.lost) return;
  const auto now = Clock::now();
  p.owed += std::chrono::duration<double>(now - p.lastSilent).count() * p.hz;
  p.lastSilent = now;
  if (p.owed > 65536) p.owed = 65536;  // after a long stall, do not race to catch up
  uint8_t sink[4096];
  while (p.owed >= 1) {
    double hz = p.hz;
    const size_t got = PullDac(sink, std::min<size_t>(sizeof sink, static_cast<size_t>(p.owed)), &hz);
    if (got == 0) {
      p.owed = 0;
      break;
    }
    p.hz = hz;
    p.owed -= static_cast<double>(got);
  }
  const bool broken =
      (p.context && Failed(p.lib.contextState(p.context))) || (p.stream && Failed(p.lib.streamState(p.stream)));
  if (broken || (p.context && now >= p.nextTry)) Drop(p);  // failed, or still not there
  if (!p.context && now >= p.nextTry) {
    p.nextTry = now + kRetry;
    if (!Connect(p)) Drop(p);
  }
  const timeval at = TimeIn(kSilentTickMs);
  p.api->time_restart(e, &at);
}

// The open's wait, bounded: a server that accepts and never answers is no
// device.
void OnOpenTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* done) {
  *static_cast<bool*>(done) = true;
  ThePulse().lib.signal(ThePulse().loop, 0);
}

}  // namespace

bool PulseOpen(std::string* reason) {
  Pulse& p = ThePulse();
  if (p.active) return true;
  if (!p.loaded && !(p.loaded = LoadPulse(p.lib, reason))) return false;
  p.loop = p.lib.mainloopNew();
  if (!p.loop) {
    if (reason) *reason = "libpulse: no main loop";
    return false;
  }
  p.api = p.lib.getApi(p.loop);
  p.lib.setName(p.loop, "QuavAudio");
  const double user = UserPulseLatencyMs();
  p.streamMs = user > 0 && user < 10000 ? user : kDefaultStreamMs;
  p.statsWanted = AudioStatsWanted();
  p.requests = p.bytes = p.late = p.underflows = 0;
  p.longestGap = 0;
  p.lost = false;
  p.lossCount = 0;
  p.lostSeconds = 0;
  p.level = 0;
  p.idleBytes = Attr(p).tlength;  // the first sound goes in at once
  p.delaySeconds.store(0);
  p.nextTiming = {};
  if (p.lib.mainloopStart(p.loop) < 0) {
    p.lib.mainloopFree(p.loop);
    p.loop = nullptr;
    if (reason) *reason = "libpulse: no thread";
    return false;
  }
  p.lib.lock(p.loop);
  p.opening = true;
  bool timedOut = false;
  const timeval at = TimeIn(static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
  pa_time_event* timeout = p.api->time_new(p.api, &at, &OnOpenTimeout, &timedOut);
  bool ok = Connect(p);
  while (ok && !timedOut) {
    const pa_context_state_t s = p.lib.contextState(p.context);
    if (s == PA_CONTEXT_READY) break;
    if (Failed(s))
      ok = false;
    else
      p.lib.wait(p.loop);
  }
  ok = ok && !timedOut && OpenStream(p);
  while (ok && !timedOut) {
    const pa_stream_state_t s = p.lib.streamState(p.stream);
    if (s == PA_STREAM_READY) break;
    if (Failed(s))
      ok = false;
    else
      p.lib.wait(p.loop);
  }
  ok = ok && !timedOut;
  p.api->time_free(timeout);
  if (!ok && reason) {
    *reason = timedOut ? "the PulseAudio server did not answer"
                       : std::string("PulseAudio: ") + p.lib.strerror(p.context ? p.lib.contextErrno(p.context) : 0);
  }
  if (!ok) Drop(p);
  p.opening = false;
  p.active = ok;
  p.lib.unlock(p.loop);
  if (!ok) {
    p.lib.mainloopStop(p.loop);
    p.lib.mainloopFree(p.loop);
    p.loop = nullptr;
  }
  return ok;
}

void PulseClose() {
  Pulse& p = ThePulse();
  if (!p.active) return;
  // An exit on libpulse's own thread (from the card's interrupt, which runs
  // there) cannot stop that thread: the process ends around it.
  if (p.lib.inThread(p.loop)) return;
  p.lib.lock(p.loop);
  p.active = false;
  if (p.timer) p.api->time_free(p.timer);
  p.timer = nullptr;
  Drop(p);
  p.lib.unlock(p.loop);
  p.lib.mainloopStop(p.loop);  // the writes have ended for good after this
  p.lib.mainloopFree(p.loop);
  p.loop = nullptr;
  p.delaySeconds.store(0);
  if (p.lossCount > 0) {
    double seconds = p.lostSeconds;
    if (p.lost) seconds += std::chrono::duration<double>(Clock::now() - p.lostSince).count();
    SayAudioLosses(p.lossCount, seconds, !p.lost);
  }
  p.lost = false;
  if (p.statsWanted) {
    std::fprintf(stderr,
                 "quavmill: audio (libpulse): %llu requests, %llu bytes at %.0f Hz, stream %.0f ms, longest gap "
                 "%.1f ms, %llu later than two stream lengths, %llu underflows\n",
                 static_cast<unsigned long long>(p.requests), static_cast<unsigned long long>(p.bytes), p.hz,
                 p.streamMs, p.longestGap * 1000, static_cast<unsigned long long>(p.late),
                 static_cast<unsigned long long>(p.underflows));
  }
}

uint64_t PulseDelaySourceSamples() {
  const Pulse& p = ThePulse();
  return static_cast<uint64_t>(p.delaySeconds.load(std::memory_order_relaxed) *
                               p.delayHz.load(std::memory_order_relaxed));
}

}  // namespace pc::host
