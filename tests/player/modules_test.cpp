// Whole modules through PlayModule: what carries from one module to the
// next, and a song that never stores a sample.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/settings.h"
#include "engine_fixture.h"
#include "pc/machine.h"
#include "player/player.h"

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
