// The mixer on its own: time per channel-sample of MixRun (the main loop's
// runs between events) with each kernel on a real song at 22000 Hz (QUAVERMILL_BENCH_RATE), and of
// MixSample (one pass at a time) on four busy looping channels.
//
// The song is a module from QUAVERMILL_BENCH_MODULE, else tecnoballz.mod of
// the corpus (bench_corpus.h; a real four-channel M.K. song: AARD.MOD has
// eight channels and would be read as four), else a fixture built here. It is played once
// beforehand through the rows and ticks; the channel state at the start of
// every run between two events is kept, and the benchmark mixes those runs
// again from their states, so that only the mixer is timed.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"
#include "bench_corpus.h"
#include "module/module.h"
#include "pc/private/machine.h"
#include "player/mixer.h"
#include "player/player.h"
#include "support/module_builder.h"

namespace {

// The rate: QUAVERMILL_BENCH_RATE (4000..44100), else 22000.
uint16_t benchRate = 22000;
uint64_t songLimit = 60ull * benchRate;  // the first minute

struct Run {
  std::array<ChannelState, 4> channels;
  uint32_t passes;
};
std::vector<Run> runs;
uint64_t songPasses = 0;
std::string songName;

// A song of four channels always busy, for machines without the corpus.
fixture::Module FixtureSong() {
  fixture::Module m;
  for (int k = 0; k < 4; ++k) {
    fixture::Sample s;
    s.name = "s";
    s.lengthWords = static_cast<uint16_t>(2000 + 1500 * k);
    s.loopStartWords = 1000;
    s.loopLengthWords = static_cast<uint16_t>(s.lengthWords - 1000);
    s.volume = static_cast<uint8_t>(40 + 8 * k);
    s.data.resize(2u * s.lengthWords);
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int8_t>(i * (7 + 2 * k));
    m.samples.push_back(s);
  }
  const uint16_t periods[] = {856, 428, 214, 113, 320, 240, 160, 508};
  for (int r = 0; r < 64; r += 4)
    for (int c = 0; c < 4; ++c) m.At(0, r, c) = {uint8_t(c + 1), periods[(r / 4 + c) % 8], 0, 0};
  return m;
}

// Plays the song's first minute through rows and ticks, keeping the runs.
void RecordSong() {
  pc::ConfigureMachine(pc::MachineConfig{});
  ScreenOn = 0;
  PalMode = 0;
  if (const char* env = std::getenv("QUAVERMILL_BENCH_RATE")) {
    const long rate = std::strtol(env, nullptr, 10);
    if (rate >= 4000 && rate <= 44100) benchRate = static_cast<uint16_t>(rate);
  }
  songLimit = 60ull * benchRate;
  SamplingRate = benchRate;
  std::string path;
  if (const char* env = std::getenv("QUAVERMILL_BENCH_MODULE"))
    path = env;
  else
    path = CorpusFolder() + "/tecnoballz.mod";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    songName = path.substr(path.find_last_of('/') + 1);
  } else {
    path = "/tmp/quavmill-mixer-bench.mod";
    FixtureSong().WriteTo(path);
    songName = "fixture";
  }
  LoadModule(path.c_str());  // kept for the whole program: runs point into it
  ResetPlayState();
  std::vector<uint8_t> scratch(65536);
  auto passesTo = [](uint16_t count, uint16_t limit) { return count < limit ? uint32_t(limit - count) : 1u; };
  while (songPasses < songLimit) {
    if (Player.rowSampleCount == 0) {
      if (!AdvanceRow() || !ChannelPass()) break;
    } else if (Player.tickSampleCount == 0) {
      Tick();
    }
    uint32_t n = std::min(passesTo(Player.rowSampleCount, Player.samplesPerRow),
                          passesTo(Player.tickSampleCount, Player.samplesPerTick));
    n = std::min<uint32_t>(n, 30000);
    runs.push_back({Channels, n});
    MixRun(scratch.data(), n);
    songPasses += n;
    Player.tickSampleCount = static_cast<uint16_t>(Player.tickSampleCount + n);
    if (Player.tickSampleCount == Player.samplesPerTick) Player.tickSampleCount = 0;
    Player.rowSampleCount = static_cast<uint16_t>(Player.rowSampleCount + n);
    if (Player.rowSampleCount == Player.samplesPerRow) Player.rowSampleCount = 0;
  }
}

// Time per channel-sample (shown with an SI prefix: "n" for ns, "p" for ps).
benchmark::Counter NsPerChannelSample(uint64_t passes) {
  return benchmark::Counter(4.0 * static_cast<double>(passes),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixRunSong(benchmark::State& state, MixerKernel kernel) {
  SetMixerKernel(kernel);
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    for (const Run& r : runs) {
      Channels = r.channels;
      MixRun(out.data(), r.passes);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_channel_sample"] = NsPerChannelSample(songPasses);
  state.counters["song_s"] = static_cast<double>(songPasses) / benchRate;
}

void BM_MixSampleFourLoops(benchmark::State& state) {
  SamplingRate = benchRate;
  static std::vector<int8_t> data(20000 + kSamplePadding);
  for (size_t i = 0; i < 20000; ++i) data[i] = static_cast<int8_t>((i * 37) & 0xFF);
  // Periods from low to high, so some channels read a new byte every pass
  // and some only on a carry; all loop.
  const int16_t periods[4] = {856, 428, 214, 113};
  for (int c = 0; c < 4; ++c) {
    ChannelState& ch = Channels[c];
    ch = ChannelState{};
    ch.enabled = 1;
    ch.sampleData = data.data();
    ch.sampleSize = 20000;
    ch.sampleEnd = 19998;
    ch.loopBegin = static_cast<uint16_t>(1000 * c);
    ch.loopEnd = 19998;
    ch.mixVolume = static_cast<uint8_t>(40 + 8 * c);
    ch.heldValue = 127;
    ch.period = periods[c];
    UpdatePitch(ch);
  }
  constexpr int kBatch = 22000;
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < kBatch; ++i) sum += MixSample();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_channel_sample"] = NsPerChannelSample(kBatch);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordSong();
  for (MixerKernel kernel : AvailableMixerKernels())
    benchmark::RegisterBenchmark(("BM_MixRunSong/" + songName + "/" + MixerKernelName(kernel)).c_str(), BM_MixRunSong,
                                 kernel)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MixSampleFourLoops", BM_MixSampleFourLoops)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
