// The player display: names, position, bars and lamps.
#include <gtest/gtest.h>

#include "pc/private/dos.h"
#include "screen/display.h"
#include "screen_support.h"

using namespace screentest;

namespace {
struct Display : ::testing::Test {
  LoadedModule module;
  void SetUp() override {
    FreshScreen();
    ResetDisplayMemories();
    for (auto& ch : Channels) ch = {};
    PairLevel = {0, 0};
  }
};
}  // namespace

TEST_F(Display, IntroductionShowsNamesLengthAndEmptiesTheBars) {
  module.Name(0, "Kick");
  module.Name(14, "Fifteenth");
  module.Name(15, std::string(22, 'S'));
  module.Name(30, "Last");
  std::memcpy(module.songName, "Song of twenty chars", 20);  // no zero byte
  module.info.songLength = 128;
  ShowIntroduction();
  EXPECT_EQ(Text(12, 15, 5), "Kick ");
  EXPECT_EQ(Text(26, 15, 9), "Fifteenth");
  EXPECT_EQ(Text(12, 47, 23), std::string(22, 'S') + " ");
  EXPECT_EQ(Code(12, 70), 186);
  EXPECT_EQ(Text(27, 47, 5), "Last ");
  EXPECT_EQ(Text(29, 35, 21), "Song of twenty chars ");
  EXPECT_EQ(Text(35, 69, 5), "00/80");
  for (int j = 0; j < 16; ++j)
    for (int row : {34, 35, 36, 37, 39, 40, 41, 42}) {
      const int column = (row == 36 || row == 37 || row == 41 || row == 42) ? 28 + j : 28 - j;
      EXPECT_EQ(Code(row, column), ' ') << row << "," << column;
      EXPECT_EQ(Colour(row, column), TemplateColour(row, column));
    }
  for (int c = 7; c <= 71; ++c) EXPECT_EQ(Code(47, c), c == 39 ? 254 : ' ') << c;
}

TEST_F(Display, PositionFields) {
  const struct {
    int8_t orderPos;
    uint8_t row;
    const char* rowText;
    const char* trackText;
  } cases[] = {{0, 0, "00/3F", "00/"}, {0x1A, 0x3F, "3F/3F", "1A/"}, {-1, 1, "01/3F", "FF/"}};
  for (const auto& c : cases) {
    Player.orderPos = c.orderPos;
    Player.row = c.row;
    ShowPosition();
    EXPECT_EQ(Text(34, 67, 5), c.rowText);
    EXPECT_EQ(Text(35, 69, 3), c.trackText);
  }
}

TEST_F(Display, ChannelNamesLeftAndRightAligned) {
  module.Name(3, "Bass");
  module.Name(4, "Snare");
  module.Name(5, std::string(25, 'L'));
  module.Name(6, "");
  struct Case {
    int channel;
    uint8_t record;
    int row, first;
    std::string field;
  };
  const Case cases[] = {
      {0, 3, 40, 31, "Bass" + std::string(18, ' ')}, {1, 5, 35, 31, std::string(22, 'L')},
      {2, 4, 36, 4, std::string(17, ' ') + "Snare"}, {3, 5, 41, 4, std::string(22, 'L')},
      {3, 6, 41, 4, std::string(22, ' ')},   // an empty name clears the field
      {2, 31, 36, 4, std::string(22, ' ')},  // no sample selected
  };
  for (const Case& c : cases) {
    Channels[c.channel].sampleIndex = c.record;
    ShowChannelSample(c.channel);
    EXPECT_EQ(Text(c.row, c.first, 22), c.field) << "channel " << c.channel;
    EXPECT_EQ(Code(c.row, c.first - 1), TemplateCode(c.row, c.first - 1));
    EXPECT_EQ(Code(c.row, c.first + 22), TemplateCode(c.row, c.first + 22));
  }
}

TEST_F(Display, BarsGrowAndShrinkByTheirChangedCells) {
  ShowIntroduction();
  // Channel 0 grows left from column 28, channel 2 right.
  struct Step {
    int channel;
    uint8_t level;
    int drawn;
    bool lit;
  };
  const Step steps[] = {{0, 5, 5, false},   {0, 13, 13, false}, {0, 14, 14, true}, {0, 16, 16, true}, {0, 40, 16, true},
                        {0, 13, 13, false}, {0, 0, 0, false},   {2, 16, 16, true}, {2, 0, 0, false},  {3, 3, 3, false}};
  for (const Step& s : steps) {
    Channels[s.channel].vuLevel = s.level;
    DrawChannelLevel(s.channel);
    EXPECT_EQ(vuShown[s.channel], s.drawn);
    EXPECT_EQ(peakShown[s.channel], s.lit ? 1 : 0);
    const int upper = s.channel == 0 ? 39 : s.channel == 2 ? 36 : 41;
    const int dir = s.channel < 2 ? -1 : 1;
    for (int j = 0; j < 16; ++j)
      for (int row : {upper, upper + 1})
        EXPECT_EQ(Code(row, 28 + dir * j), j < s.drawn ? 221 : ' ') << "channel " << s.channel << " cell " << j;
    const int lamp = s.channel < 2 ? 11 : 44;
    EXPECT_EQ(Code(upper, lamp), s.lit ? 210 : 208);
    EXPECT_EQ(Code(upper + 1, lamp + 1), s.lit ? 195 : 193);
    EXPECT_EQ(Colour(upper, lamp), 1);
  }
}

TEST_F(Display, ALampThatStaysLitIsWrittenOnce) {
  Channels[1].vuLevel = 15;
  DrawChannelLevel(1);
  pc::VideoMemory()[2 * (80 * 34 + 11)] = 'x';  // would be overwritten by a second write
  Channels[1].vuLevel = 14;
  DrawChannelLevel(1);
  EXPECT_EQ(Code(34, 11), 'x');
  EXPECT_EQ(Code(34, 15), 221);  // cell 13 is still drawn
  EXPECT_EQ(Code(34, 14), ' ');  // cell 14 was erased
}

TEST_F(Display, PairBarsAroundAnUntouchedCentreMarker) {
  ShowIntroduction();
  const std::pair<uint8_t, uint8_t> levels[] = {{3, 0}, {32, 17}, {200, 32}, {0, 31}, {0, 0}};
  for (auto [a, b] : levels) {
    PairLevel = {a, b};
    DrawPairLevels();
    const int drawnA = a > 32 ? 32 : a, drawnB = b > 32 ? 32 : b;
    EXPECT_EQ(PairShown[0], drawnA);
    EXPECT_EQ(PairShown[1], drawnB);
    for (int j = 0; j < 32; ++j) {
      EXPECT_EQ(Code(47, 38 - j), j < drawnA ? 221 : ' ') << "left " << j;
      EXPECT_EQ(Code(47, 40 + j), j < drawnB ? 221 : ' ') << "right " << j;
    }
    EXPECT_EQ(Code(47, 39), 254);
    EXPECT_EQ(Code(47, 6), TemplateCode(47, 6));
    EXPECT_EQ(Code(47, 72), TemplateCode(47, 72));
  }
}

TEST_F(Display, ATickWithoutChangesWritesNothing) {
  Channels[0].vuLevel = 7;
  PairLevel = {9, 4};
  DrawChannelLevel(0);
  DrawPairLevels();
  std::vector<uint8_t> before(pc::VideoMemory(), pc::VideoMemory() + 8000);
  DrawChannelLevel(0);
  DrawPairLevels();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), pc::VideoMemory()));
}
