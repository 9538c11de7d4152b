// The per-sample mixer: four busy channels at 22000 Hz.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/settings.h"
#include "player/player.h"

namespace {

void BM_MixFourChannels(benchmark::State& state) {
  SamplingRate = 22000;
  static std::vector<int8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int8_t>((i * 37) & 0xFF);
  // Periods from low to high, so some channels read a new byte every pass
  // and some only on a carry; all loop.
  const int16_t periods[4] = {856, 428, 214, 113};
  for (int c = 0; c < 4; ++c) {
    ChannelState& ch = Channels[c];
    ch = ChannelState{};
    ch.enabled = 1;
    ch.sampleData = data.data();
    ch.sampleSize = static_cast<uint32_t>(data.size());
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
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch / 22000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixFourChannels);

}  // namespace
