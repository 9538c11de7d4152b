// Row start and tick: notes, samples, every effect, the pair levels, and the
// positions and periods that name nothing in the module.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "engine_fixture.h"
#include "module/module.h"
#include "player/player.h"

using namespace enginetest;

namespace {

class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine(15000, 0);
    for (ChannelState& ch : Channels) ch.period = 0;  // as at program start
  }
  ChannelState& ch0 = Channels[0];
};

fixture::Module OneCell(fixture::Cell cell, uint8_t volume = 64) {
  fixture::Module m;
  m.samples = {ConstantLoop(10, 16, volume), ConstantLoop(20, 32, 40)};
  m.At(0, 0, 0) = cell;
  return m;
}

std::vector<int> TickPeriods(int ticks) {
  std::vector<int> periods;
  for (int t = 0; t < ticks; ++t) {
    Tick();
    periods.push_back(Channels[0].period);
  }
  return periods;
}

TEST_F(Effects, Arpeggio047On428) {
  StartFirstRow(OneCell({1, 428, 0x0, 0x47}));
  EXPECT_EQ(ch0.effectBase, 12);
  EXPECT_EQ(ch0.pendingPeriod, 428);
  EXPECT_EQ(TickPeriods(5), (std::vector<int>{428, 339, 285, 428, 339}));
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.period, 428);  // the pending base note is back
  EXPECT_EQ(ch0.pendingPeriod, 0);
}

TEST_F(Effects, Vibrato4A4On300) {
  StartFirstRow(OneCell({1, 300, 0x4, 0xA4}));
  std::vector<int> positions, periods;
  for (int t = 0; t < 5; ++t) {
    positions.push_back(ch0.vibratoPos);
    Tick();
    periods.push_back(ch0.period);
  }
  EXPECT_EQ(positions, (std::vector<int>{0, 20, 40, 60, 80}));
  EXPECT_EQ(periods, (std::vector<int>{300, 313, 314, 303, 288}));
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.period, 300);
}

TEST_F(Effects, TonePortamentoStopsOnTheTarget) {
  fixture::Module m = OneCell({1, 428, 0, 0});
  m.At(0, 1, 0) = {0, 400, 0x3, 5};
  StartFirstRow(m);
  for (int i = 0; i < 50; ++i) MixSample();
  const uint16_t pos = ch0.posInt;
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.period, 428);  // no note start, no restart
  EXPECT_EQ(ch0.posInt, pos);
  EXPECT_EQ(ch0.portaTarget, 400);
  EXPECT_EQ(TickPeriods(7), (std::vector<int>{423, 418, 413, 408, 403, 400, 400}));
}

struct TickCase {
  const char* name;
  int16_t startPeriod;
  fixture::Cell cell;  // at row 1, after a note at row 0
  std::vector<int> periods;
};

TEST_F(Effects, SlidesAndPortamentoByZero) {
  const TickCase cases[] = {
      {"slide up stops at 113", 120, {0, 0, 0x1, 4}, {116, 113, 113}},
      {"slide down has no limit", 800, {0, 0, 0x2, 0x40}, {864, 928, 992}},
      {"300 does not move", 428, {0, 0, 0x3, 0}, {428, 428, 428}},
      {"portamento up", 113, {0, 120, 0x3, 4}, {117, 120, 120}},
  };
  for (const TickCase& c : cases) {
    fixture::Module m = OneCell({1, uint16_t(c.startPeriod), 0, 0});
    m.At(0, 1, 0) = c.cell;
    StartFirstRow(m);
    ASSERT_TRUE(AdvanceRow());
    ASSERT_TRUE(ChannelPass());
    EXPECT_EQ(TickPeriods(3), c.periods) << c.name;
  }
}

struct VolumeCase {
  uint8_t recordVolume;
  fixture::Cell cell;
  int ticks;
  uint8_t volume, vuLevel;
};

TEST_F(Effects, VolumeSetAndSlide) {
  const VolumeCase cases[] = {
      {30, {1, 428, 0xC, 0x50}, 0, 64, 16},                                        // C50 sets 64
      {30, {1, 428, 0xC, 0x03}, 0, 3, 0},   {62, {1, 428, 0xA, 0x37}, 1, 57, 14},  // +3 clamps at 64, then -7
      {10, {1, 428, 0xA, 0x0F}, 1, 0, 1},                                          // 10 - 15 wraps below 0: 0
      {64, {1, 428, 0xA, 0x10}, 1, 64, 15},
  };
  for (const VolumeCase& c : cases) {
    StartFirstRow(OneCell(c.cell, c.recordVolume));
    for (int t = 0; t < c.ticks; ++t) Tick();
    EXPECT_EQ(ch0.mixVolume, c.volume) << int(c.cell.effect) << " " << int(c.cell.param);
    EXPECT_EQ(ch0.vuLevel, c.vuLevel) << int(c.cell.effect) << " " << int(c.cell.param);
  }
}

struct SpeedCase {
  uint8_t pal, param;
  bool plays;
  uint8_t speed;
};

TEST_F(Effects, SetSpeed) {
  const SpeedCase cases[] = {
      {0, 0x00, true, 6}, {0, 0x20, true, 6},  {0, 0x1F, true, 31}, {0, 0x03, true, 3},
      {1, 0x00, true, 5}, {1, 0x20, true, 31}, {1, 0x21, true, 6},  {1, 0x01, false, 0},
  };
  for (const SpeedCase& c : cases) {
    PalMode = c.pal;
    Install(OneCell({0, 0, 0xF, c.param}));
    ResetPlayState();
    ASSERT_TRUE(AdvanceRow());
    EXPECT_EQ(ChannelPass(), c.plays) << "pal " << int(c.pal) << " F" << std::hex << int(c.param);
    if (c.plays) {
      EXPECT_EQ(Speed, c.speed) << "pal " << int(c.pal) << " F" << std::hex << int(c.param);
      const uint16_t perRow = Player.samplesPerRow;
      RecomputeTiming();
      EXPECT_EQ(Player.samplesPerRow, perRow);  // the timing followed
    }
  }
}

// Song positions after B and D; each row lists channel 0's cell and what the
// next row start plays (or that the song ends).
struct PositionCase {
  const char* name;
  int startPosition;  // position whose row 0 holds the cells
  fixture::Cell ch0, ch1;
  bool plays;
  int orderPos, row;
};

TEST_F(Effects, JumpsAndBreaks) {
  const PositionCase cases[] = {
      {"B00 restarts the song", 1, {0, 0, 0xB, 0x00}, {}, true, 0, 0},
      {"B02", 0, {0, 0, 0xB, 0x02}, {}, true, 2, 0},
      {"B past the end ends at the next row start", 0, {0, 0, 0xB, 0x04}, {}, false, 0, 0},
      {"D00", 0, {0, 0, 0xD, 0x00}, {}, true, 1, 0},
      {"D05 plays row 5 of the next position", 0, {0, 0, 0xD, 0x05}, {}, true, 1, 5},
      {"D40 (64) passes row 63 at once", 0, {0, 0, 0xD, 0x40}, {}, true, 2, 0},
      // B then D in one row: channel 1 reads row 63 where B left the row,
      // so its D never acts and the next row is row 0 of position 2.
      {"B02 before D05", 0, {0, 0, 0xB, 0x02}, {0, 0, 0xD, 0x05}, true, 2, 0},
      // D then B: channel 1 reads row 4 of position 1, not its B.
      {"D05 before B02", 0, {0, 0, 0xD, 0x05}, {0, 0, 0xB, 0x02}, true, 1, 5},
  };
  for (const PositionCase& c : cases) {
    fixture::Module m;
    m.samples = {ConstantLoop(10)};
    m.songLength = 4;
    m.order = {0, 1, 2, 3};
    m.At(3, 0, 0) = {};
    m.At(c.startPosition, 0, 0) = c.ch0;
    m.At(c.startPosition, 0, 1) = c.ch1;
    Install(m);
    ResetPlayState();
    Player.orderPos = static_cast<int8_t>(c.startPosition - 1);
    ASSERT_TRUE(AdvanceRow());
    ASSERT_TRUE(ChannelPass()) << c.name;
    // Every row of the song lasts one row start here.
    EXPECT_EQ(AdvanceRow(), c.plays) << c.name;
    if (!c.plays) continue;
    EXPECT_EQ(Player.orderPos, c.orderPos) << c.name;
    EXPECT_EQ(Player.row, c.row) << c.name;
    EXPECT_EQ(Player.pattern, c.orderPos) << c.name;
  }
}

TEST_F(Effects, LaterChannelsAndTicksReadTheChangedPosition) {
  // D00 in channel 0: channel 1 reads row 63 (C20 there, C10 in row 0), and
  // the ticks too (A01 in row 63 of channel 2).
  fixture::Module m = OneCell({0, 0, 0xD, 0x00});
  m.songLength = 2;
  m.At(0, 0, 1) = {1, 428, 0xC, 0x10};
  m.At(0, 63, 1) = {1, 428, 0xC, 0x20};
  m.At(0, 0, 2) = {1, 428, 0, 0};
  m.At(0, 63, 2) = {0, 0, 0xA, 0x01};
  StartFirstRow(m);
  EXPECT_EQ(Player.row, 63);
  EXPECT_EQ(Channels[1].mixVolume, 32);
  EXPECT_EQ(Channels[2].mixVolume, 0);  // channel 2 read row 63 too: no sample
  Channels[2].mixVolume = 10;
  Tick();
  EXPECT_EQ(Channels[2].mixVolume, 9);

  // D05 at the last position ends the song at once.
  m = OneCell({0, 0, 0xD, 0x05});
  Install(m);
  ResetPlayState();
  ASSERT_TRUE(AdvanceRow());
  EXPECT_FALSE(ChannelPass());
}

TEST_F(Effects, MutedChannelIgnoresItsBreakAndSpeed) {
  for (fixture::Cell cell :
       {fixture::Cell{0, 0, 0xD, 0x05}, fixture::Cell{0, 0, 0xF, 0x03}, fixture::Cell{1, 428, 0xB, 0x00}}) {
    fixture::Module m = OneCell(cell);
    m.songLength = 2;
    Install(m);
    ResetPlayState();
    Channels[0].enabled = 0;
    ASSERT_TRUE(AdvanceRow());
    ASSERT_TRUE(ChannelPass());
    EXPECT_EQ(Player.row, 0);
    EXPECT_EQ(Player.orderPos, 0);
    EXPECT_EQ(Speed, 6);
    EXPECT_EQ(Channels[0].sampleIndex, 31);
  }
}

TEST_F(Effects, SampleChangeWithoutANote) {
  fixture::Module m = OneCell({1, 214, 0, 0});
  m.At(0, 1, 0) = {2, 0, 0, 0};
  m.At(0, 2, 0) = {2, 0, 0xC, 0x05};
  m.At(0, 3, 0) = {2, 0, 0, 0};
  StartFirstRow(m);
  for (int i = 0; i < 20; ++i) MixSample();
  const uint16_t pos = ch0.posInt;
  ASSERT_GT(pos, 0);
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.sampleIndex, 1);
  EXPECT_EQ(ch0.mixVolume, 40);
  EXPECT_EQ(ch0.sampleData, SAMPLES[1]);
  EXPECT_EQ(ch0.sampleEnd, 62);
  EXPECT_EQ(ch0.loopEnd, 62);
  EXPECT_EQ(ch0.posInt, pos);  // the running note goes on in sample 2's data
  EXPECT_EQ(MixSample(), ((20 * 40 >> 6) + 128 + 3 * 127) >> 2);
  // The same sample again resets the volume, still without a restart.
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.mixVolume, 5);
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(ch0.mixVolume, 40);
  EXPECT_NE(ch0.posInt, 0);
}

TEST_F(Effects, PairLevels) {
  fixture::Module m;
  m.samples = {ConstantLoop(10, 16, 64), ConstantLoop(10, 16, 32)};
  m.At(0, 0, 0) = {1, 428, 0, 0};     // vu 16
  m.At(0, 0, 1) = {2, 428, 0, 0};     // vu 8
  m.At(0, 0, 2) = {1, 0, 0, 0};       // vu 16
  m.At(0, 0, 3) = {2, 0, 0xC, 0x30};  // volume 48
  StartFirstRow(m);
  EXPECT_EQ(PairLevel[0], 8 + 16);
  EXPECT_EQ(PairLevel[1], (32 + 48) / 4);  // effect C's pair: channels 1 and 3
  // Without the screen the pair levels stay; vuLevel falls at every tick.
  Tick();
  EXPECT_EQ(PairLevel[0], 24);
  EXPECT_EQ(Channels[0].vuLevel, 15);
  ScreenOn = 1;
  Tick();
  ScreenOn = 0;
  EXPECT_EQ(PairLevel[0], 23);
  EXPECT_EQ(PairLevel[1], 19);
}

TEST_F(Effects, NearestPeriod) {
  const std::pair<int16_t, int> cases[] = {
      {428, 12}, {856, 0}, {1000, 0}, {832, 0} /* tie 856/808: lower index */, {113, 35}, {57, 35},
      {56, 36},  {0, 36},  {-50, 36},
  };
  for (auto [period, index] : cases) EXPECT_EQ(NearestPeriodIndex(period), index) << period;
}

// Left to the implementer, made safe.

TEST_F(Effects, ArpeggioStaysWithinTheNotes) {
  // 135 is index 32: +15 names index 47, played as the highest note (113).
  StartFirstRow(OneCell({1, 135, 0x0, 0xF1}));
  EXPECT_EQ(TickPeriods(3), (std::vector<int>{135, 113, 127}));
  // A base that is no note: the closing 0 (a period below the table) or a
  // vibrato base left in effectBase. Nothing moves.
  for (int16_t base : {int16_t(-1), int16_t(36), int16_t(300)}) {
    StartFirstRow(OneCell({1, 40, 0x0, 0x37}));
    if (base != 36) ch0.effectBase = base;
    EXPECT_EQ(ch0.effectBase, base);
    const float step = ch0.step;
    EXPECT_EQ(TickPeriods(3), (std::vector<int>{40, 40, 40})) << base;
    EXPECT_EQ(ch0.step, step);
  }
}

TEST_F(Effects, PeriodsOfZeroOrBelowKeepTheStep) {
  for (int16_t period : {int16_t(0), int16_t(-1), int16_t(-32768)}) {
    ChannelState ch{};
    ch.step = 0.25f;
    ch.stepInt = 0;
    ch.stepFrac = 16384;
    ch.period = period;
    UpdatePitch(ch);
    EXPECT_EQ(ch.step, 0.25f);
    EXPECT_EQ(ch.stepFrac, 16384);
    EXPECT_EQ(ch.stepComputed, 0);
  }
  // Slide down by 0 and vibrato on a channel that never had a note.
  for (fixture::Cell cell : {fixture::Cell{1, 0, 0x2, 0}, fixture::Cell{1, 0, 0x4, 0x11}, fixture::Cell{1, 0, 0x3, 0},
                             fixture::Cell{1, 0, 0x0, 0x37}}) {
    StartFirstRow(OneCell(cell));
    for (int t = 0; t < 4; ++t) Tick();
    EXPECT_EQ(ch0.stepInt, 0);
    EXPECT_EQ(ch0.stepFrac, 0);
  }
}

TEST_F(Effects, PositionsOutsideTheModuleReadEmptyCells) {
  // A D parameter above 64 leaves row 79 for channel 1 and the ticks.
  fixture::Module m = OneCell({0, 0, 0xD, 0x50});
  m.songLength = 3;
  m.At(0, 0, 1) = {1, 428, 0xC, 0x10};
  StartFirstRow(m);
  EXPECT_EQ(Player.row, 79);
  EXPECT_EQ(Channels[1].sampleIndex, 31);
  Tick();
  ASSERT_TRUE(AdvanceRow());
  EXPECT_EQ(Player.row, 0);
  EXPECT_EQ(Player.orderPos, 2);  // the position after the next one

  // A song length above 128: positions 128 and on read as empty cells.
  m = OneCell({0, 0, 0xB, 130});
  m.songLength = 200;
  m.At(0, 0, 1) = {1, 428, 0, 0};
  Install(m);
  ResetPlayState();
  ASSERT_TRUE(AdvanceRow());
  ASSERT_TRUE(ChannelPass());
  ASSERT_TRUE(AdvanceRow());
  EXPECT_EQ(static_cast<uint8_t>(Player.orderPos), 130);
  EXPECT_EQ(Player.pattern, kNoPattern);
  Channels[1].sampleIndex = 31;
  ASSERT_TRUE(ChannelPass());
  EXPECT_EQ(Channels[1].sampleIndex, 31);
  Tick();
  EXPECT_EQ(PatternAtPosition(127), 0);
  EXPECT_EQ(PatternAtPosition(-1), kNoPattern);

  // A pattern number without a block.
  Player.pattern = 200;
  ASSERT_EQ(PATTERNS[200], nullptr);
  ASSERT_TRUE(ChannelPass());
  Tick();
}

TEST_F(Effects, SampleNumberAbove31IsIgnored) {
  StartFirstRow(OneCell({40, 428, 0, 0}));
  EXPECT_EQ(ch0.sampleIndex, 31);
  EXPECT_EQ(ch0.mixVolume, 0);
  EXPECT_EQ(ch0.period, 428);  // the note itself starts
}

}  // namespace
