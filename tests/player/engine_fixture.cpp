#include "engine_fixture.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/settings.h"
#include "module/module.h"
#include "pc/private/machine.h"
#include "player/player.h"
#include "sound/sound.h"

namespace enginetest {

namespace {
std::vector<uint8_t> songName, records, info;
std::vector<std::vector<uint8_t>> patternBlocks;
std::vector<std::vector<int8_t>> sampleBlocks;

void PutWord(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
}  // namespace

void Install(const fixture::Module& m) {
  const std::vector<uint8_t> file = m.Bytes();
  songName.assign(file.begin(), file.begin() + 20);
  records.assign(930, 0);
  info.assign(file.begin() + 950, file.begin() + 1080);
  for (size_t r = 0; r < 31 && r < m.samples.size(); ++r) {
    const fixture::Sample& s = m.samples[r];
    uint8_t* rec = records.data() + 30 * r;
    std::memcpy(rec, file.data() + 20 + 30 * r, 22);
    uint16_t length = static_cast<uint16_t>(2 * s.lengthWords);
    uint16_t loopStart = static_cast<uint16_t>(2 * s.loopStartWords);
    uint16_t loopLength = static_cast<uint16_t>(2 * s.loopLengthWords);
    if (length != 0) {
      length = static_cast<uint16_t>(length - 2);
      loopLength = loopLength < 4 ? kNoLoop : static_cast<uint16_t>(loopLength - 2);
      if (loopLength != kNoLoop && static_cast<uint16_t>(loopStart + loopLength) > length)
        loopLength = static_cast<uint16_t>(length - loopStart);
    }
    PutWord(rec + 22, length);
    rec[24] = s.finetune;
    rec[25] = s.volume;
    PutWord(rec + 26, loopStart);
    PutWord(rec + 28, loopLength);
  }
  MODHD = reinterpret_cast<char*>(songName.data());
  MODAIN = reinterpret_cast<SampleRecord*>(records.data());
  MODINF = reinterpret_cast<ModuleInfo*>(info.data());
  HighestPattern = *std::max_element(m.order.begin(), m.order.end());

  PATTERNS.fill(nullptr);
  patternBlocks.assign(HighestPattern + 1, std::vector<uint8_t>(kPatternBytes, 0));
  for (size_t p = 0; p < patternBlocks.size() && p < m.patterns.size(); ++p)
    std::memcpy(patternBlocks[p].data(), file.data() + 1084 + kPatternBytes * p, kPatternBytes);
  for (size_t p = 0; p < patternBlocks.size(); ++p) PATTERNS[p] = patternBlocks[p].data();

  SAMPLES.fill(nullptr);
  SampleBlockSize.fill(0);
  sampleBlocks.assign(31, {});
  for (size_t r = 0; r < 31 && r < m.samples.size(); ++r) {
    const fixture::Sample& s = m.samples[r];
    if (s.lengthWords == 0) continue;
    std::vector<int8_t>& block = sampleBlocks[r];
    const uint32_t size = 2u * s.lengthWords;
    block.assign(size + kSamplePadding, 0);  // padded as the loader pads
    std::copy_n(s.data.begin(), std::min<size_t>(s.data.size(), size), block.begin());
    SAMPLES[r] = block.data();
    SampleBlockSize[r] = size;
  }
}

std::vector<uint8_t> NewPlayBuffer() { return std::vector<uint8_t>(kPlayBufferSize, 128); }

void FreshMachine(uint16_t rate, uint8_t palMode) {
  pc::ConfigureMachine(pc::MachineConfig{});
  ScreenOn = 0;
  PalMode = palMode;
  SamplingRate = rate;
}

std::vector<uint8_t> Render(const fixture::Module& module, uint8_t* result) {
  Install(module);
  std::vector<uint8_t> buffer = NewPlayBuffer();
  const uint8_t r = PlayModule(buffer.data());
  if (result) *result = r;
  return pc::CapturedOutput();
}

std::vector<uint8_t> PlayInstalled(bool passByPass, uint64_t passLimit) {
  std::vector<uint8_t> buffer = NewPlayBuffer();
  ResetPlayState();
  StartOutput(buffer.data());
  bool ended = false;
  if (!passByPass) {
    ended = RunMainLoop(buffer.data(), passLimit) == LoopEnd::SongEnded;
  } else {
    for (uint64_t pass = 0; pass < passLimit; ++pass) {
      if (Player.rowSampleCount == 0) {
        if (!AdvanceRow() || !ChannelPass()) {
          ended = true;
          break;
        }
      } else if (Player.tickSampleCount == 0) {
        Tick();
      }
      if (++Player.tickSampleCount == Player.samplesPerTick) Player.tickSampleCount = 0;
      StoreSample(buffer.data(), MixSample());
      if (++Player.rowSampleCount == Player.samplesPerRow) Player.rowSampleCount = 0;
    }
  }
  if (ended) Drain(buffer.data());
  VoiceStop();
  VoiceTerminate();
  std::vector<uint8_t> out = pc::CapturedOutput();
  out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

TwinPlays PlayTwice(uint16_t rate, uint8_t palMode, uint64_t passLimit) {
  const std::array<ChannelState, 4> kept = Channels;
  TwinPlays plays;
  FreshMachine(rate, palMode);
  plays.single = PlayInstalled(true, passLimit);
  const MixerKernel before = CurrentMixerKernel();
  for (MixerKernel kernel : AvailableMixerKernels()) {
    SetMixerKernel(kernel);
    Channels = kept;
    FreshMachine(rate, palMode);
    plays.runs.push_back({kernel, PlayInstalled(false, passLimit)});
  }
  SetMixerKernel(before);
  return plays;
}

std::vector<uint8_t> RenderPassByPass(const fixture::Module& m) {
  Install(m);
  PlayInstalled(true);
  return pc::CapturedOutput();
}

void StartFirstRow(const fixture::Module& module) {
  Install(module);
  ResetPlayState();
  AdvanceRow();
  ChannelPass();
}

fixture::Sample ConstantLoop(int8_t value, uint16_t words, uint8_t volume) {
  fixture::Sample s;
  s.name = "loop";
  s.lengthWords = words;
  s.volume = volume;
  s.loopStartWords = 0;
  s.loopLengthWords = words;
  s.data.assign(2u * words, value);
  return s;
}

}  // namespace enginetest
