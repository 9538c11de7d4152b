// Timing: samples per row and per tick, where the ticks fall, and what a
// recomputation does to the counters.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "engine_fixture.h"
#include "player/player.h"

using namespace enginetest;

namespace {

struct TimingCase {
  uint16_t rate;
  uint8_t speed;
  uint16_t perRow, perTick;
};

TEST(Timing, RowAndTickLengths) {
  const TimingCase cases[] = {
      {15000, 6, 1782, 356},
      {15000, 5, 1485, 371},
      {15000, 1, 297, 297},
      {22000, 6, 2613, 522},
      {4000, 6, 475, 95},
      // Quotients that are whole numbers: IEEE double arithmetic (53-bit
      // mantissa) gives 480 here where 64-bit intermediates give 479 ...
      {4040, 6, 480, 96},
      // ... and still truncates some to one less (exactly 3472).
      {5656, 31, 3471, 115},
      {22000, 31, 13504, 450},
  };
  for (const TimingCase& c : cases) {
    SamplingRate = c.rate;
    Speed = c.speed;
    Player.rowSampleCount = Player.tickSampleCount = 0;
    RecomputeTiming();
    EXPECT_EQ(Player.samplesPerRow, c.perRow) << c.rate << " Hz, speed " << int(c.speed);
    EXPECT_EQ(Player.samplesPerTick, c.perTick) << c.rate << " Hz, speed " << int(c.speed);
  }
}

// The key "P" can take Speed from 1 to 0; the recomputation plays it as 1.
TEST(Timing, SpeedZeroIsKeptAtOne) {
  SamplingRate = 15000;
  Speed = 0;
  RecomputeTiming();
  EXPECT_EQ(Speed, 1);
  EXPECT_EQ(Player.samplesPerRow, 297);
  EXPECT_EQ(Player.samplesPerTick, 297);
}

TEST(Timing, CountersPastANewLimitRestart) {
  SamplingRate = 15000;
  Speed = 2;  // 594 / 594
  Player.rowSampleCount = 0;
  Player.tickSampleCount = 0;
  RecomputeTiming();
  Player.rowSampleCount = 400;
  Player.tickSampleCount = 400;
  Speed = 6;  // 1782 / 356: the row count stays, the tick count restarts
  RecomputeTiming();
  EXPECT_EQ(Player.rowSampleCount, 400);
  EXPECT_EQ(Player.tickSampleCount, 0);
  Player.tickSampleCount = 355;
  Speed = 1;  // 297 / 297: both are past
  Player.rowSampleCount = 297;
  RecomputeTiming();
  EXPECT_EQ(Player.rowSampleCount, 0);
  EXPECT_EQ(Player.tickSampleCount, 0);
}

// Four channels play a constant loop (byte 64) at volume 64 with period 113
// (a new byte every pass) under a volume slide A01 in every row: the output
// is 128 + volume, so it steps down by one exactly on the passes with a tick.
fixture::Module TickProbe(uint8_t speedCommand = 0, int rowsWithSpeed = 1) {
  fixture::Module m;
  m.samples = {ConstantLoop(64)};
  for (int c = 0; c < 4; ++c) m.At(0, 0, c) = {1, 113, 0xA, 0x01};
  for (int r = 1; r < 64; ++r)
    for (int c = 0; c < 4; ++c) m.At(0, r, c) = {0, 0, 0xA, 0x01};
  if (speedCommand)
    for (int r = 0; r < rowsWithSpeed; ++r)
      m.At(0, r, 0) = {uint8_t(r == 0), uint16_t(r == 0 ? 113 : 0), 0xF, speedCommand};
  return m;
}

std::vector<size_t> StepsDown(const std::vector<uint8_t>& out, size_t passes) {
  std::vector<size_t> at;
  for (size_t k = 1; k < passes && k < out.size(); ++k)
    if (out[k] != out[k - 1]) at.push_back(k);
  return at;
}

std::vector<size_t> Multiples(size_t of, size_t below) {
  std::vector<size_t> v;
  for (size_t k = of; k < below; k += of) v.push_back(k);
  return v;
}

TEST(Timing, TickPassesOfTheFirstRows) {
  // NTSC: rows of 1782, ticks every 356 passes counted across row starts:
  // 356 .. 1780 in the first row, then 2136 (354 into the second row).
  FreshMachine(15000, 0);
  std::vector<uint8_t> out = Render(TickProbe());
  ASSERT_GE(out.size(), 3u * 1782);
  EXPECT_EQ(out[0], 192);
  EXPECT_EQ(StepsDown(out, 3 * 1782), Multiples(356, 3 * 1782));
  EXPECT_EQ(out[2136 - 1] - out[2136], 1);

  // PAL: speed 5, rows of 1485, a tick every 371 passes.
  FreshMachine(15000, 1);
  out = Render(TickProbe());
  EXPECT_EQ(StepsDown(out, 3 * 1485), Multiples(371, 3 * 1485));
}

// After F01 (NTSC) a row and a tick both last 297 passes: the tick count is
// 0 on every row start's pass, so the tick is lost in every row.
TEST(Timing, SpeedOneLosesEveryTick) {
  FreshMachine(15000, 0);
  fixture::Module m = TickProbe();
  m.At(0, 0, 0) = {1, 113, 0xF, 0x01};
  const std::vector<uint8_t> out = Render(m);
  ASSERT_GE(out.size(), 10u * 297);
  EXPECT_TRUE(StepsDown(out, 10 * 297).empty());
}

// Issue: F raising the speed lowers samplesPerTick below a tick count that is
// already past it. At 4000 Hz, nine rows at speed 13 (1029 / 85) leave the
// count at 81 when row 9 sets speed 31 (2455 / 81): the count restarts and
// the next tick comes 81 passes into that row, not after 65455 passes.
TEST(Timing, SpeedRiseRestartsThePastTickCount) {
  FreshMachine(4000, 0);
  fixture::Module m;
  m.samples = {ConstantLoop(64)};
  m.At(0, 0, 0) = {1, 113, 0xF, 13};
  for (int c = 1; c < 4; ++c) m.At(0, 0, c) = {1, 113, 0, 0};
  m.At(0, 9, 0) = {0, 0, 0xF, 31};
  for (int c = 1; c < 4; ++c) m.At(0, 9, c) = {0, 0, 0xA, 0x01};
  const std::vector<uint8_t> out = Render(m);
  const size_t row9 = 9 * 1029;
  ASSERT_GE(out.size(), row9 + 2455);
  // Channel 0 holds 192, three channels fall by one per tick.
  EXPECT_EQ(out[row9 + 80], 192);
  EXPECT_EQ(out[row9 + 81], (192 + 3 * 191) >> 2);
  EXPECT_EQ(out[row9 + 162], (192 + 3 * 190) >> 2);
}

}  // namespace
