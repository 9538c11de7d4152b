// Pitch, the 16.16 walk through a sample, loops and ends, the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "engine_fixture.h"
#include "module/module.h"
#include "player/mixer.h"
#include "player/player.h"

using namespace enginetest;

namespace {

struct StepCase {
  int16_t period;
  uint16_t rate;
  float step;
  uint16_t stepInt, stepFrac;
};

TEST(Pitch, StepTable) {
  const StepCase cases[] = {
      {428, 15000, 8363.0f / 15000.0f, 0, 36538}, {214, 15000, 16726.0f / 15000.0f, 1, 7541},
      {113, 15000, 31677.0f / 15000.0f, 2, 7326}, {856, 22000, 4181.0f / 22000.0f, 0, 12454},
      {113, 4000, 31677.0f / 4000.0f, 7, 60243},
  };
  for (const StepCase& c : cases) {
    SamplingRate = c.rate;
    ChannelState ch{};
    ch.period = c.period;
    UpdatePitch(ch);
    EXPECT_EQ(ch.step, c.step) << c.period << " at " << c.rate;
    EXPECT_EQ(ch.stepInt, c.stepInt) << c.period << " at " << c.rate;
    EXPECT_EQ(ch.stepFrac, c.stepFrac) << c.period << " at " << c.rate;
    EXPECT_EQ(ch.stepComputed, 1);
  }
}

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    ResetPlayState();  // four idle channels
  }
  // Channel 0 on `block` (signed bytes) at volume 64.
  ChannelState& Play(const std::vector<int8_t>& block, uint16_t end, uint16_t loopBegin, uint16_t loopEnd,
                     uint16_t stepInt, uint16_t stepFrac = 0, uint16_t pos = 0) {
    data = block;
    ChannelState& ch = Channels[0];
    ch.sampleData = data.data();
    ch.sampleSize = static_cast<uint32_t>(data.size());
    ch.sampleEnd = end;
    ch.loopBegin = loopBegin;
    ch.loopEnd = loopEnd;
    ch.stepInt = stepInt;
    ch.stepFrac = stepFrac;
    ch.posInt = pos;
    ch.posFrac = 0;
    ch.mixVolume = 64;
    return ch;
  }
  // The mix with channel 0 contributing v and three idle channels.
  static uint8_t With(int v) { return static_cast<uint8_t>((v + 3 * 127) >> 2); }
  static std::vector<int8_t> Ramp(size_t n) {
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>(i % 100);
    return v;
  }
  std::vector<int8_t> data;
};

TEST_F(Mixer, IdleChannelsMix127) { EXPECT_EQ(MixSample(), 127); }

TEST_F(Mixer, Period428ReadsANewByteOn36538OutOf65536Passes) {
  ChannelState& ch = Play(Ramp(40002), 40000, 0, kNoLoop, 0, 36538);
  int moves = 0;
  for (int i = 0; i < 65536; ++i) {
    const uint16_t before = ch.posInt;
    MixSample();
    if (ch.posInt != before) ++moves;
  }
  EXPECT_EQ(moves, 36538);
  EXPECT_EQ(ch.posInt, 36538);
  EXPECT_EQ(ch.posFrac, 0);
}

TEST_F(Mixer, ANoteReadsFromByteStepPlusCarry) {
  ChannelState& ch = Play({-100, 11, 22, 33, 44, 55}, 4, 0, kNoLoop, 1, 0x8000);
  EXPECT_EQ(MixSample(), With(11 + 128));  // byte 1, not byte 0
  EXPECT_EQ(MixSample(), With(33 + 128));  // 1 + 1 + carry
  EXPECT_EQ(ch.posFrac, 0);
}

TEST_F(Mixer, LoopRestartsExactlyAtItsStart) {
  ChannelState& ch = Play(Ramp(1002), 1000, 100, 500, 3, 0x9000, 498);
  ch.posFrac = 0x8000;
  EXPECT_EQ(MixSample(), With(100 % 100 + 128));  // 498 + 3 + 1 passes 500: byte 100
  EXPECT_EQ(ch.posInt, 100);
  EXPECT_EQ(ch.posFrac, 0);  // the overshoot is dropped
  EXPECT_EQ(ch.stepInt, 3);
}

TEST_F(Mixer, OneShotStopsOnItsEndAndHolds) {
  std::vector<int8_t> block = Ramp(1002);
  block[1000] = 77;
  ChannelState& ch = Play(block, 1000, 200, kNoLoop, 1, 0, 998);
  EXPECT_EQ(MixSample(), With(999 % 100 + 128));
  EXPECT_EQ(MixSample(), With(77 + 128));  // reaches 1000: stops, reads byte 1000
  EXPECT_EQ(ch.stepInt, 0);
  EXPECT_EQ(ch.stepFrac, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MixSample(), With(77 + 128));
  EXPECT_EQ(ch.heldValue, 77 + 128);
}

TEST_F(Mixer, NoLoopMarkIsNeverReached) {
  // loopStart 200 with loopLength 0xFFFF: no loop, whatever the position.
  fixture::Module m;
  fixture::Sample s = fixture::SquareSample("x", 400);
  s.loopStartWords = 100;
  s.loopLengthWords = 1;
  m.samples = {s};
  m.At(0, 0, 0) = {1, 113, 0, 0};
  StartFirstRow(m);
  ASSERT_EQ(MODAIN[0].loopLength, kNoLoop);
  EXPECT_EQ(Channels[0].loopEnd, kNoLoop);
  for (int i = 0; i < 1000; ++i) MixSample();
  EXPECT_GE(Channels[0].posInt, 798);  // stopped at the end, never back at 200
  EXPECT_EQ(Channels[0].stepInt, 0);

  // Even a position of 65535 itself does not loop.
  ChannelState& ch = Play(Ramp(16), 65534, 0, kNoLoop, 1, 0, 65534);
  MixSample();
  EXPECT_EQ(ch.posInt, 65535);
  EXPECT_EQ(ch.stepInt, 0);
}

TEST_F(Mixer, VolumeScalesWithArithmeticShift) {
  struct Case {
    int8_t byte;
    uint8_t volume;
    int value;
  };
  const Case cases[] = {
      {127, 64, 255},
      {-128, 64, 0},
      {-33, 32, 111},
      {-1, 32, 127},
      {100, 0, 128},
      // Volumes above 64 leave 0..255; the mix keeps what the arithmetic gives.
      {127, 100, 326},
      {100, 200, 40},
  };
  for (const Case& c : cases) {
    ChannelState& ch = Play({0, c.byte, 0, 0}, 3, 0, kNoLoop, 1);
    ch.mixVolume = c.volume;
    EXPECT_EQ(MixSample(), static_cast<uint8_t>(static_cast<uint16_t>(c.value + 381) >> 2)) << int(c.byte);
    EXPECT_EQ(ch.heldValue, static_cast<uint8_t>(c.value));
  }
}

TEST_F(Mixer, MutedAndStoppedChannelsHoldTheirValue) {
  ChannelState& ch = Play(Ramp(100), 90, 0, 90, 1);
  MixSample();
  const uint8_t held = ch.heldValue;
  ch.stepInt = ch.stepFrac = 0;  // what a mute does
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MixSample(), With(held));
  EXPECT_EQ(ch.posInt, 1);
}

// Left to the implementer: reads beyond the data block give silence.
TEST_F(Mixer, BeyondTheBlockReadsSilence) {
  // A one-shot overshooting its end by more than the two spare bytes.
  ChannelState& ch = Play({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 14, 0, kNoLoop, 7, 0, 13);
  EXPECT_EQ(MixSample(), With(128));  // byte 20 of a 16-byte block
  EXPECT_EQ(ch.posInt, 20);
  // A pitch effect moves it on: still beyond, still silent.
  ch.stepInt = 100;
  EXPECT_EQ(MixSample(), With(128));

  // A sample change without a note leaves the position beyond the new data.
  Play(Ramp(8), 6, 0, kNoLoop, 1, 0, 3000);
  EXPECT_EQ(MixSample(), With(128));

  // A note on a channel without data: no sample yet, or an empty record.
  ChannelState& empty = Play({}, 0, 0, 0, 2);
  empty.sampleData = nullptr;
  EXPECT_EQ(MixSample(), With(128));
  EXPECT_EQ(MixSample(), With(128));
}

TEST_F(Mixer, PositionSumPastTheTopNeverWrapsIntoTheData) {
  std::vector<int8_t> block(65536, 50);
  ChannelState& ch = Play(block, 65534, 0, kNoLoop, 10, 0, 65530);
  EXPECT_EQ(MixSample(), With(128));  // 65540: beyond every block, not byte 4
  EXPECT_EQ(ch.posInt, 65535);
  EXPECT_EQ(ch.stepInt, 0);
  ch.stepInt = 10;  // a later pitch update
  EXPECT_EQ(MixSample(), With(128));
  EXPECT_EQ(ch.posInt, 65535);

  // A loop still restarts.
  ChannelState& loop = Play(block, 65534, 4, 65534, 10, 0, 65530);
  EXPECT_EQ(MixSample(), With(50 + 128));
  EXPECT_EQ(loop.posInt, 4);
}

}  // namespace

// MixRun on one channel state against as many MixSample calls, with every
// kernel: steps around the kernels' limits (one byte, two bytes), loops
// shorter and longer than 16 passes, ends inside and at the edge of the
// data, the extreme bytes and volumes, runs shorter and longer than a chunk.
namespace {

struct RunCase {
  uint16_t stepInt, stepFrac;
  uint8_t volume;
  uint16_t sampleEnd, loopBegin, loopEnd;
  uint16_t posInt, posFrac;
  uint8_t held;
  uint32_t passes;
};

TEST(MixRun, EqualsMixSamplePassByPass) {
  std::vector<int8_t> block(65534 + kSamplePadding, 0);
  for (size_t i = 0; i < 65534; ++i) block[i] = static_cast<int8_t>(i * 37 + i / 7);
  block[1000] = -128, block[1001] = 127;
  const RunCase cases[] = {
      {0, 36538, 64, 60000, 0, kNoLoop, 990, 0, 7, 5000},      // below one byte, from a stale held value
      {1, 0, 64, 60000, 0, kNoLoop, 995, 0, 127, 3000},        // exactly one byte
      {1, 65535, 40, 60000, 0, kNoLoop, 0, 65535, 127, 3000},  // just below two bytes
      {2, 0, 64, 60000, 0, kNoLoop, 0, 0, 127, 3000},          // exactly two: the widest window
      {2, 1, 33, 60000, 0, kNoLoop, 0, 0, 127, 3000},          // just above: two windows a half
      {4, 65535, 64, 60000, 0, kNoLoop, 3, 65535, 127, 3000},  // just below five bytes
      {5, 0, 64, 60000, 0, kNoLoop, 0, 0, 127, 3000},          // exactly five: the widest two windows
      {5, 1, 50, 60000, 0, kNoLoop, 0, 0, 127, 3000},          // just above: a window a pair of passes
      {7, 54321, 64, 60000, 0, kNoLoop, 9, 1234, 127, 3000},   // a high note at 4000 Hz
      {15, 0, 64, 60000, 0, kNoLoop, 0, 0, 127, 3000},         // exactly 15: the widest pair
      {15, 1, 41, 60000, 0, kNoLoop, 0, 0, 127, 3000},         // just above: gathered
      {7, 60243, 64, 65532, 64000, 65532, 0, 0, 127, 20000},   // high, looping near the top
      {0, 12454, 0, 60000, 0, kNoLoop, 10, 0, 200, 3000},      // volume 0
      {1, 7541, 64, 1100, 1000, 1020, 900, 0, 127, 5000},      // a loop of 20 bytes: under 16 passes
      {0, 20000, 64, 1100, 1000, 1090, 900, 0, 127, 5000},     // a loop of 90 bytes, more than 16 passes
      {1, 7541, 64, 1500, 0, kNoLoop, 1400, 0, 127, 5000},     // a one-shot that stops
      {3, 0, 64, 65534, 0, kNoLoop, 65500, 0, 127, 100},       // stops at the very end of the data
      {1, 100, 64, 2000, 2500, 2010, 1900, 0, 127, 3000},      // a loop starting past its end
      {0, 30000, 64, 0, 0, 0, 0, 0, 127, 3000},                // no sample yet: both loop ends 0
      {1, 7541, 100, 60000, 0, kNoLoop, 0, 0, 127, 3000},      // volume above 64
      {0, 12454, 32, 1100, 1000, 1010, 1000, 0, 3, 5000},      // at a loop's start, its held value stale
      {0, 40000, 64, 1100, 1000, 1001, 1000, 0, 127, 3000},    // a loop of one byte, turns of two passes
      {2, 30000, 48, 1100, 1000, 1013, 1000, 0, 167, 3000},    // a loop of 13 bytes in turns of six passes
  };
  for (MixerKernel kernel : AvailableMixerKernels()) {
    SetMixerKernel(kernel);
    for (const RunCase& c : cases) {
      ChannelState ch{};
      ch.sampleData = block.data();
      ch.sampleSize = 65534;
      ch.stepInt = c.stepInt, ch.stepFrac = c.stepFrac, ch.mixVolume = c.volume;
      ch.sampleEnd = c.sampleEnd, ch.loopBegin = c.loopBegin, ch.loopEnd = c.loopEnd;
      ch.posInt = c.posInt, ch.posFrac = c.posFrac, ch.heldValue = c.held;
      // The case on channel 2 between a busy channel 0 and two idle ones.
      ChannelState busy = ch;
      busy.stepInt = 1, busy.stepFrac = 3000, busy.posInt = 0, busy.loopEnd = kNoLoop, busy.sampleEnd = 60000;
      ChannelState idle{};
      idle.heldValue = 127;
      const std::array<ChannelState, 4> start = {busy, idle, ch, idle};
      Channels = start;
      std::vector<uint8_t> runs(c.passes);
      MixRun(runs.data(), c.passes);
      const std::array<ChannelState, 4> afterRuns = Channels;
      Channels = start;
      std::vector<uint8_t> single(c.passes);
      for (uint8_t& b : single) b = MixSample();
      const auto differ = std::mismatch(runs.begin(), runs.end(), single.begin());
      EXPECT_TRUE(differ.first == runs.end()) << MixerKernelName(kernel) << ", step " << c.stepInt << "." << c.stepFrac
                                              << ": first difference at pass " << differ.first - runs.begin();
      EXPECT_EQ(afterRuns[2].posInt, Channels[2].posInt) << c.stepInt << "." << c.stepFrac;
      EXPECT_EQ(afterRuns[2].posFrac, Channels[2].posFrac) << c.stepInt << "." << c.stepFrac;
      EXPECT_EQ(afterRuns[2].heldValue, Channels[2].heldValue) << c.stepInt << "." << c.stepFrac;
      EXPECT_EQ(afterRuns[2].stepInt, Channels[2].stepInt) << c.stepInt << "." << c.stepFrac;
    }
  }
  SetMixerKernel(AvailableMixerKernels().back());
}

}  // namespace

// The main loop mixes the passes between events in runs; each case must give
// exactly the bytes of the same passes mixed one at a time by MixSample, the
// rule as written. Each case is a module file, through the loader.
namespace {

struct DifferentialCase {
  const char* what;
  std::vector<uint8_t> (*file)();
  uint16_t rate;
  uint8_t palMode;
  uint64_t passes;
};

// A sample of 32767 words looping in its last 767 words, played high at
// 4000 Hz: a step of almost 8 bytes, so passes land within a step of the
// loop end at 65532, just below the top of a 16.16 position.
std::vector<uint8_t> LoopNearTheTop() {
  fixture::Module m;
  fixture::Sample s;
  s.name = "top";
  s.lengthWords = 32767;
  s.loopStartWords = 32000;
  s.loopLengthWords = 767;
  s.data.resize(2u * s.lengthWords);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int8_t>(i * 7 + i / 256);
  m.samples = {s};
  m.At(0, 0, 0) = {1, 113, 0, 0};
  return m.Bytes();
}

// Every kind of sample the mixer tells apart, on all four channels with
// notes from low to high and the effects that move pitch and volume: a
// one-shot, a volume above 64, a long loop, loops of 2 and 4 bytes, a loop
// whose start lies past its end, an empty record.
std::vector<uint8_t> BusySong() {
  fixture::Module m;
  std::vector<fixture::Sample> s(7);
  const uint16_t words[] = {700, 300, 3000, 40, 40, 100, 0};
  const uint8_t volumes[] = {64, 100, 50, 64, 33, 64, 64};
  for (int k = 0; k < 7; ++k) {
    s[k].name = "s";
    s[k].lengthWords = words[k];
    s[k].volume = volumes[k];
    s[k].data.resize(2u * words[k]);
    for (size_t i = 0; i < s[k].data.size(); ++i) s[k].data[i] = static_cast<int8_t>(i * (11 + 2 * k) + k);
  }
  s[2].loopStartWords = 500, s[2].loopLengthWords = 2500;
  s[3].loopStartWords = 10, s[3].loopLengthWords = 2;  // 2 bytes once loaded
  s[4].loopStartWords = 37, s[4].loopLengthWords = 3;
  s[5].loopStartWords = 120, s[5].loopLengthWords = 10;
  m.samples = s;
  m.songLength = 2;
  m.order = {0, 1};
  const uint16_t periods[] = {856, 428, 113, 254, 1000, 57, 640, 170, 214, 339};
  const uint8_t effects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xC, 0x0, 0x5, 0x6};
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 64; r += 2)
      for (int c = 0; c < 4; ++c) {
        const int k = (r + 3 * c + p) % 10;
        m.At(p, r, c) = {uint8_t(1 + (r / 2 + c) % 7), uint16_t(r % 4 ? 0 : periods[k]), effects[(k + r) % 10],
                         uint8_t(0x13 * ((r + c) % 13) + 1)};
      }
  m.At(0, 20, 1) = {0, 0, 0xF, 2};
  m.At(1, 8, 2) = {0, 0, 0xF, 7};
  return m.Bytes();
}

void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.what << " at " << c.rate; }

class MixerDifferential : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(MixerDifferential, RunsGiveThePassByPassBytes) {
  const DifferentialCase& c = GetParam();
  FreshMachine(c.rate, c.palMode);
  const std::string path = fixture::WriteFile(fixture::TempDir() + "/case.mod", c.file());
  LoadModule(path.c_str());
  const TwinPlays plays = PlayTwice(c.rate, c.palMode, c.passes);
  ReleaseModule();
  EXPECT_GT(std::set<uint8_t>(plays.single.begin(), plays.single.end()).size(), 16u) << "the case is heard";
  for (const KernelPlay& run : plays.runs) {
    ASSERT_EQ(run.bytes.size(), plays.single.size());
    const auto differ = std::mismatch(run.bytes.begin(), run.bytes.end(), plays.single.begin());
    EXPECT_TRUE(differ.first == run.bytes.end()) << c.what << ", kernel " << MixerKernelName(run.kernel)
                                                 << ": first difference at byte " << differ.first - run.bytes.begin();
  }
}

const DifferentialCase kDifferentialCases[] = {
    {"a loop ending near 65535 with a step past the room above it", LoopNearTheTop, 4000, 0, 40000},
    {"a busy song", BusySong, 4000, 1, 100000},
    {"a busy song", BusySong, 8363, 0, 150000},  // period 428 steps exactly 1 byte
    {"a busy song", BusySong, 15000, 0, 250000},
    {"a busy song", BusySong, 22000, 1, 300000},
};

INSTANTIATE_TEST_SUITE_P(Cases, MixerDifferential, ::testing::ValuesIn(kDifferentialCases));

}  // namespace
