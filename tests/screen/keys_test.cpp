// The key table.
#include <gtest/gtest.h>

#include <vector>

#include "screen/keys.h"
#include "screen_support.h"
#include "sound/sound.h"

using namespace screentest;

namespace {
struct Keys : ::testing::Test {
  LoadedModule module;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536, 0);
  void SetUp() override {
    FreshScreen();
    for (auto& ch : Channels) {
      ch = {};
      ch.enabled = 1;
      ch.stepInt = 3;
      ch.stepFrac = 77;
    }
    Player = {};
    Player.orderPos = 1;
    Player.row = 20;
    Player.pattern = 1;
    Speed = 6;
    PalMode = 0;
    SamplingRate = 15000;
    PlayResult = 1;
    RecomputeTiming();
  }
  KeyOutcome Press(uint8_t code) { return HandleKey(code, buffer.data()); }
};
}  // namespace

TEST_F(Keys, ChannelKeysMuteWithTheLampColour) {
  struct Lamp {
    int row, column;
  };
  const Lamp lamps[4] = {{39, 11}, {34, 11}, {36, 44}, {41, 44}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(Press(static_cast<uint8_t>('1' + c)), KeyOutcome::Continue);
    EXPECT_EQ(Channels[c].enabled, 0);
    EXPECT_EQ(Channels[c].stepInt, 0);
    EXPECT_EQ(Channels[c].stepFrac, 0);
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Colour(lamps[c].row + r, lamps[c].column + k), 0);
        EXPECT_EQ(Code(lamps[c].row + r, lamps[c].column + k), TemplateCode(lamps[c].row + r, lamps[c].column + k));
      }
    for (int other = c + 1; other < 4; ++other) EXPECT_EQ(Channels[other].enabled, 1);
    Channels[c].stepInt = 0;
    Press(static_cast<uint8_t>('1' + c));
    EXPECT_EQ(Channels[c].enabled, 1);
    EXPECT_EQ(Channels[c].stepInt, 0);  // silent until the next pitch update
    EXPECT_EQ(Colour(lamps[c].row + 1, lamps[c].column + 1), 1);
  }
}

TEST_F(Keys, NoWaitAndTheStatusLamp) {
  for (uint8_t code : {uint8_t{'N'}, uint8_t{'n'}}) {
    Press(code);
    EXPECT_EQ(Player.noWait, 1);
    EXPECT_EQ(Colour(34, 58), 4);
    Press(code);
    EXPECT_EQ(Player.noWait, 0);
    EXPECT_EQ(Colour(35, 59), 1);
  }
}

TEST_F(Keys, PalTimingChangesSpeed) {
  for (uint8_t code : {uint8_t{'P'}, uint8_t{'p'}, uint8_t{80}}) {
    Speed = 6;
    PalMode = 0;
    Press(code);
    EXPECT_EQ(PalMode, 1);
    EXPECT_EQ(Speed, 5);
    EXPECT_EQ(Player.samplesPerRow, 1485);
    Press(code);
    EXPECT_EQ(PalMode, 0);
    EXPECT_EQ(Speed, 6);
    EXPECT_EQ(Player.samplesPerRow, 1782);
  }
  Speed = 1;  // after F01: PAL keeps Speed at 1
  Press('P');
  EXPECT_EQ(Speed, 1);
  EXPECT_EQ(Player.samplesPerRow, 297);
}

TEST_F(Keys, RateKeysStepWithinTheLimits) {
  const struct {
    uint16_t from;
    uint8_t key;
    uint16_t to;
    uint16_t perRow;
  } cases[] = {
      {15000, '*', 15100, 1794}, {22000, '*', 22000, 2613}, {21950, '*', 22000, 2613},
      {15000, '/', 14900, 1770}, {4050, '/', 4000, 475},    {4000, '/', 4000, 475},
  };
  for (const auto& c : cases) {
    SamplingRate = c.from;
    RecomputeTiming();
    buffer.assign(65536, 0);
    Press(c.key);
    EXPECT_EQ(SamplingRate, c.to) << c.from << " " << c.key;
    EXPECT_EQ(Player.samplesPerRow, c.perRow) << c.from << " " << c.key;
    const uint8_t tc = TimeConstant(c.to);
    EXPECT_NE(std::count(buffer.begin(), buffer.end(), tc), 0) << "the time constants are rewritten";
  }
}

TEST_F(Keys, PositionKeys) {
  const struct {
    int8_t from;
    uint8_t key;
    int8_t to;
  } cases[] = {
      {1, '+', 2},
      {3, '+', 3},
      {2, '-', 1},
      {0, '-', 0},
  };
  for (const auto& c : cases) {
    Player.orderPos = c.from;
    Player.row = 33;
    Press(c.key);
    EXPECT_EQ(Player.orderPos, c.to) << +c.from << " " << c.key;
    EXPECT_EQ(Player.row, 0);
    EXPECT_EQ(Player.pattern, module.info.orderList[c.to]);
  }
  module.info.songLength = 0;  // no last position: stays at the first
  Player.orderPos = 0;
  Press('+');
  EXPECT_EQ(Player.orderPos, 0);
}

TEST_F(Keys, KeysThatEndPlaying) {
  EXPECT_EQ(Press(59), KeyOutcome::EndPlaying);  // ";"
  EXPECT_EQ(PlayResult, 1);
  // F1 arrives as 0 then 59: the 0 does nothing.
  EXPECT_EQ(Press(0), KeyOutcome::Continue);
  EXPECT_EQ(Press(59), KeyOutcome::EndPlaying);
  EXPECT_EQ(PlayResult, 1);
  EXPECT_EQ(Press(27), KeyOutcome::EndPlaying);
  EXPECT_EQ(PlayResult, 0);
}

TEST_F(Keys, OtherCodesAndNoScreen) {
  std::vector<uint8_t> before(pc::VideoMemory(), pc::VideoMemory() + 8000);
  for (int code : {0, 13, int{'A'}, int{'z'}, int{'5'}, 0x9B, 255})
    EXPECT_EQ(Press(static_cast<uint8_t>(code)), KeyOutcome::Continue);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pc::VideoMemory()));
  EXPECT_EQ(PlayResult, 1);
  ScreenOn = 0;
  Press('2');
  Press('N');
  EXPECT_EQ(Channels[1].enabled, 0);
  EXPECT_EQ(Player.noWait, 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pc::VideoMemory()));
  ScreenOn = 1;
}
