// The main loop as PlayModule runs it (rows, ticks, runs of passes between
// them, with every mixer kernel) against its plain twin that mixes every
// sample alone by MixSample, on arbitrary modules played long enough for the
// card to play several rings, with keys pressed on the way. Both must give
// the same bytes: what the card played and the whole play buffer, and the
// same way out of the loop and result.
//
// Input: the timing prefix (fuzz_support.h), then a control block, then the
// module file:
//   byte 0      length: 4 (n + 1)^2 passes, up to four rings of the buffer
//               (most inputs short, so that the fuzzer stays quick)
//   byte 1      QUAVERMILL_PASSES: n % 4 (0 = for ever)
//   bytes 2..9  four keys, each a pair: the key (n % 16 into kKeys, the last
//               four none) and when (n / 256 of the length, in card samples)
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/settings.h"
#include "fuzz_support.h"
#include "module/module.h"
#include "pc/dos.h"
#include "pc/private/machine.h"
#include "player/mixer.h"
#include "player/player.h"
#include "screen/keys.h"
#include "sound/sound.h"

namespace {

constexpr size_t kControlBytes = 10;
// The keys the player acts on, as QUAVERMILL_KEYS names them, and none.
const char* const kKeys[16] = {"1", "2", "3", "4", "n", "p", "*", "/", "+", "-", "Esc", ";", "", "", "", ""};

struct Play {
  LoopEnd end;
  uint8_t result;
  std::vector<uint8_t> bytes;  // what the card played, then the play buffer
  bool operator==(const Play&) const = default;
};

// RunMainLoop's twin: the same steps, one pass at a time, each sample mixed
// by MixSample.
LoopEnd PlainLoop(uint8_t* playBuffer, uint64_t passLimit) {
  for (uint64_t pass = 0; pass < passLimit; ++pass) {
    if (Player.rowSampleCount == 0) {
      if (!AdvanceRow()) return LoopEnd::SongEnded;
      if (pc::KeyWaiting() && HandleKey(pc::ReadKey(), playBuffer) == KeyOutcome::EndPlaying)
        return LoopEnd::EndPlaying;
      if (!ChannelPass()) return LoopEnd::SongEnded;
    } else if (Player.tickSampleCount == 0) {
      Tick();
    }
    for (;;) {
      if (++Player.tickSampleCount == Player.samplesPerTick) Player.tickSampleCount = 0;
      const StoreOutcome stored = StoreSample(playBuffer, MixSample());
      if (stored == StoreOutcome::Stored) break;
      if (stored == StoreOutcome::EndPlaying) return LoopEnd::EndPlaying;
      if (!ChannelPass()) return LoopEnd::SongEnded;
    }
    if (++Player.rowSampleCount == Player.samplesPerRow) Player.rowSampleCount = 0;
  }
  return LoopEnd::PassLimit;
}

// One play of the loaded module on a fresh machine, as PlayModule's sequence
// without the screen, bounded to passLimit passes.
Play PlayOnce(const fuzz::Timing& timing, const pc::MachineConfig& config, bool plain, uint64_t passLimit) {
  pc::ConfigureMachine(config);
  PalMode = timing.pal;
  SamplingRate = timing.rate;
  std::vector<uint8_t> buffer(kPlayBufferSize, 128);
  ResetPlayState();
  StartOutput(buffer.data());
  const LoopEnd end = plain ? PlainLoop(buffer.data(), passLimit) : RunMainLoop(buffer.data(), passLimit);
  if (end == LoopEnd::SongEnded) Drain(buffer.data());
  VoiceStop();
  VoiceTerminate();
  Play play{end, PlayResult, pc::CapturedOutput()};
  play.bytes.insert(play.bytes.end(), buffer.begin(), buffer.end());
  return play;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  if (size < fuzz::kTimingBytes + kControlBytes) return 0;
  const fuzz::Timing timing = fuzz::ReadTiming(data);
  const uint8_t* control = data + fuzz::kTimingBytes;
  const uint64_t passLimit = 4 * (control[0] + 1ull) * (control[0] + 1ull);
  pc::MachineConfig config;
  config.output = "memory";
  config.passes = control[1] % 4;
  std::vector<std::pair<uint64_t, std::string>> keys;
  for (int k = 0; k < 4; ++k) {
    const char* key = kKeys[control[2 + 2 * k] % 16];
    if (*key) keys.emplace_back(control[3 + 2 * k] * passLimit / 256, key);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, key] : keys) config.keys += (config.keys.empty() ? "" : ",") + std::to_string(at) + ":" + key;

  const size_t header = fuzz::kTimingBytes + kControlBytes;
  if (!fuzz::LoadFromMemory(data + header, size - header)) return 0;
  // A module start keeps some channel state (period, effect memories): every
  // play starts from the same.
  const std::array<ChannelState, 4> kept = Channels;
  const Play plain = PlayOnce(timing, config, true, passLimit);
  const MixerKernel before = CurrentMixerKernel();
  for (MixerKernel kernel : AvailableMixerKernels()) {
    SetMixerKernel(kernel);
    Channels = kept;
    if (!(PlayOnce(timing, config, false, passLimit) == plain)) __builtin_trap();
  }
  SetMixerKernel(before);
  ReleaseModule();
  return 0;
}
