// Whole modules through PlayModule: what carries from one module to the
// next, and a song that never stores a sample.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/settings.h"
#include "engine_fixture.h"
#include "pc/private/machine.h"
#include "player/player.h"
#include "sound/sound.h"

using namespace enginetest;

namespace {

fixture::Module OneNote(uint16_t period) {
  fixture::Module m;
  m.samples = {ConstantLoop(64)};
  m.At(0, 0, 0) = {1, period, 0, 0};
  m.At(0, 0, 1) = {0, 0, 0xD, 0x00};  // one row long
  return m;
}

// Issue: period carries over while the step starts at 0.0; a first note on
// the period the previous module ended on must still sound.
TEST(Modules, FirstNoteOnTheCarriedPeriodIsHeard) {
  FreshMachine(15000, 0);
  Render(OneNote(428));
  EXPECT_EQ(Channels[0].period, 428);
  const size_t first = pc::CapturedOutput().size();
  Render(OneNote(428));  // the same run: nothing reset but what a module start resets
  const std::vector<uint8_t>& out = pc::CapturedOutput();
  ASSERT_GT(out.size(), first + 1782);
  // Channel 0 reads 64 at volume 64: (192 + 3 * 127) >> 2 = 143.
  EXPECT_EQ(out[first + 1], 143);
  EXPECT_NE(Channels[0].stepFrac, 0);
}

TEST(Modules, CarriedAndResetFields) {
  FreshMachine(15000, 0);
  fixture::Module m;
  m.samples = {ConstantLoop(64)};
  m.At(0, 0, 0) = {1, 300, 0x4, 0x44};
  m.At(0, 0, 2) = {1, 300, 0x3, 0x01};
  m.At(0, 1, 0) = {0, 0, 0xD, 0x00};
  Render(m);
  const int16_t vibratoPos = Channels[0].vibratoPos;
  EXPECT_NE(vibratoPos, 0);
  EXPECT_EQ(Channels[2].portaTarget, 300);
  Render(fixture::Module{});
  EXPECT_EQ(Channels[0].vibratoPos, vibratoPos);
  EXPECT_EQ(Channels[0].period, 300);
  EXPECT_EQ(Channels[2].portaTarget, 113);
  EXPECT_EQ(Channels[0].sampleData, nullptr);  // the old blocks are not kept
}

// Issue: a song of length 0 stores nothing; the drain fills the ring with
// the byte at FFF4h, which the program driver's fresh buffer holds as 128.
TEST(Modules, EmptySongPlaysOneRingOfSilence) {
  FreshMachine(15000, 0);
  fixture::Module m = OneNote(428);
  m.songLength = 0;
  uint8_t result = 9;
  const std::vector<uint8_t> out = Render(m, &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(out.size(), 65501u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 128; }));
}

// D05 at the last position: the song ends in the row start, nothing of the
// row is mixed.
TEST(Modules, BreakAtTheLastPositionMixesNothing) {
  FreshMachine(15000, 0);
  fixture::Module m = OneNote(428);
  m.At(0, 0, 1) = {0, 0, 0xD, 0x05};
  const std::vector<uint8_t> out = Render(m);
  ASSERT_EQ(out.size(), 65501u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 128; }));
}

}  // namespace

namespace {

TEST(Modules, RunsMixExactlyAsPassByPass) {
  fixture::Module m;
  fixture::Sample loud = fixture::SquareSample("loud", 300, 100);  // volume above 64
  fixture::Sample shortOne = fixture::SquareSample("short", 6, 64);
  fixture::Sample looped = fixture::SquareSample("loop", 200, 50);
  looped.loopStartWords = 20;
  looped.loopLengthWords = 90;
  for (size_t i = 0; i < looped.data.size(); ++i) looped.data[i] = static_cast<int8_t>(i * 13);
  // A loop start past the length: the loop end comes before the loop start.
  fixture::Sample backwards = fixture::SquareSample("backwards", 100, 64);
  backwards.loopStartWords = 120;
  backwards.loopLengthWords = 10;
  m.samples = {loud, shortOne, looped, backwards};
  m.songLength = 2;
  m.order = {0, 1};
  const uint16_t periods[] = {856, 428, 113, 254, 1000, 57, 640, 170};
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 64; r += 3)
      for (int c = 0; c < 4; ++c) {
        const uint8_t effects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xC, 0x0};
        const int k = (r + c + p) % 8;
        m.At(p, r, c) = {uint8_t((r / 3 + c) % 5), uint16_t(r % 2 ? 0 : periods[k]), effects[(k + r) % 8],
                         uint8_t(0x11 * ((r + c) % 15) + 1)};
      }
  m.At(0, 30, 0) = {0, 0, 0xF, 3};
  m.At(1, 10, 1) = {0, 0, 0xF, 9};
  // 8363 Hz plays period 428 at a step of exactly 1: positions land on the loop end.
  for (uint16_t rate : {uint16_t(15000), uint16_t(4000), uint16_t(22000), uint16_t(8363)}) {
    FreshMachine(rate, 0);
    for (ChannelState& ch : Channels) ch.period = 0;
    const std::vector<uint8_t> runs = Render(m);
    FreshMachine(rate, 0);
    for (ChannelState& ch : Channels) ch.period = 0;
    const std::vector<uint8_t> single = RenderPassByPass(m);
    ASSERT_EQ(runs.size(), single.size()) << rate;
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], single[i]) << rate << " Hz, byte " << i;
  }
}

}  // namespace
