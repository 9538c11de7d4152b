// A whole song of a real module rendered into memory through PlayModule's
// loop, the voice driver and the card, as fast as the engine runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"
#include "bench_corpus.h"
#include "module/module.h"
#include "pc/private/machine.h"
#include "player/player.h"
#include "sound/sound.h"

namespace {

std::string modulePath;
constexpr uint16_t kRate = 15000;
// Songs that jump back are played through every jump back (as the device
// plays them), at most the first 60 seconds.
constexpr uint64_t kMaxPasses = 60ull * kRate;

pc::MachineConfig Config() {
  pc::MachineConfig config;
  config.passes = 0;  // forever
  return config;
}

// withStartUp: the output start-up of every module (card detection with its
// delay calibration, the interrupt-line test, the driver) is timed too;
// otherwise only the engine's render, drain and stop.
void RenderSong(benchmark::State& state, bool withStartUp) {
  pc::ConfigureMachine(Config());
  ScreenOn = 0;
  PalMode = 0;
  SamplingRate = kRate;
  LoadModule(modulePath.c_str());
  std::vector<uint8_t> buffer(kPlayBufferSize, 128);
  double seconds = 0;
  for (auto _ : state) {
    if (!withStartUp) state.PauseTiming();
    pc::ConfigureMachine(Config());
    // PlayModule's own sequence, with the pass bound for endless songs.
    ResetPlayState();
    StartOutput(buffer.data());
    if (!withStartUp) state.ResumeTiming();
    if (RunMainLoop(buffer.data(), kMaxPasses) == LoopEnd::SongEnded) Drain(buffer.data());
    VoiceStop();
    VoiceTerminate();
    seconds += static_cast<double>(pc::CapturedOutput().size()) / kRate;
  }
  state.counters["song_s"] = static_cast<double>(pc::CapturedOutput().size()) / kRate;
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  ReleaseModule();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1)
    modulePath = argv[1];
  else if (const char* env = std::getenv("QUAVERMILL_BENCH_MODULE"))
    modulePath = env;
  else
    modulePath = CorpusFolder() + "/tecnoballz.mod";
  if (std::FILE* f = std::fopen(modulePath.c_str(), "rb")) {
    std::fclose(f);
    const std::string name = modulePath.substr(modulePath.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(("BM_RenderSong/" + name).c_str(), RenderSong, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_RenderSongWithStartUp/" + name).c_str(), RenderSong, true)
        ->Unit(benchmark::kMillisecond);
  } else {
    std::fprintf(stderr, "bench_render: no module at %s, skipped\n", modulePath.c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
