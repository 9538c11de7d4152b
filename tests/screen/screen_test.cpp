// The screen set-up, the screen image, the font and the writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/private/machine.h"
#include "pc/private/vga.h"
#include "screen/screen.h"
#include "screen_support.h"

using namespace screentest;

TEST(PutText, WritesCharactersOnlyUpToTheLimit) {
  struct Case {
    const char* text;
    int maxLength;
    const char* expect;
  };
  const Case cases[] = {
      {"HELLO", 3, "HELxxx"},   // cut at the maximum length
      {"HI", 5, "HIxxxx"},      // shorter text: the rest stays
      {"", 5, "xxxxxx"},        // empty text
      {"HELLO", 0, "xxxxxx"},   // maximum 0
      {"AB\0CD", 5, "ABxxxx"},  // stops at the zero byte
  };
  for (const Case& c : cases) {
    pc::VgaReset();
    uint8_t* v = pc::VideoMemory();
    for (int i = 0; i < 6; ++i) {
      v[2 * (80 * 4 + 9 + i)] = 'x';
      v[2 * (80 * 4 + 9 + i) + 1] = static_cast<uint8_t>(0x10 + i);
    }
    PutText(c.text, 10, 5, c.maxLength);  // column 10, row 5 = cell (4, 9)
    EXPECT_EQ(Text(4, 9, 6), c.expect) << c.text << " max " << c.maxLength;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Colour(4, 9 + i), 0x10 + i) << "attributes are never written";
  }
}

TEST(PutText, ANameWithoutZeroByteShowsItsBytesOnly) {
  pc::VgaReset();
  char block[30];
  std::memset(block, 'N', 22);
  std::memset(block + 22, 'X', 8);  // what follows the name in memory
  PutText(block, 1, 1, 22);
  EXPECT_EQ(Text(0, 0, 23), std::string(22, 'N') + " ");
}

TEST(PutText, NeverWritesPastVideoMemory) {
  pc::VgaReset();
  PutText("ABCDEFGH", 78, 50, 8);
  EXPECT_EQ(Text(49, 77, 3), "ABC");
}

TEST(HexByte, TwoUpperCaseDigits) {
  const std::pair<uint8_t, const char*> cases[] = {{0, "00"}, {63, "3F"}, {255, "FF"}, {0x80, "80"}, {0xA7, "A7"}};
  for (auto [value, text] : cases) EXPECT_STREQ(HexByte(value), text);
}

TEST(ScreenFont, TheListedGlyphsBitForBit) {
  const std::pair<int, std::array<uint8_t, 8>> glyphs[] = {
      {186, {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
      {205, {0x00, 0xFF, 0x00, 0xFF, 0, 0, 0, 0}},
      {201, {0x00, 0x1F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36}},
      {187, {0x00, 0xFC, 0x06, 0xF6, 0x36, 0x36, 0x36, 0x36}},
      {200, {0x36, 0x37, 0x30, 0x1F, 0, 0, 0, 0}},
      {188, {0x36, 0xF6, 0x06, 0xFC, 0, 0, 0, 0}},
      {181, {0x18, 0xF8, 0x18, 0xF8, 0x18, 0x18, 0x30, 0x60}},
      {198, {0x18, 0x1F, 0x18, 0x1F, 0x18, 0x18, 0x0C, 0x06}},
      {221, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},
      {254, {0, 0, 0x7C, 0x7C, 0x7C, 0x7C, 0, 0}},
      {252, {0x3C, 0x42, 0x99, 0xA1, 0xA1, 0x99, 0x42, 0x3C}},
      {208, {0, 0, 0x03, 0x0C, 0x12, 0x16, 0x20, 0x20}},
      {209, {0, 0, 0xC0, 0x30, 0x08, 0x08, 0x04, 0x04}},
      {192, {0x20, 0x20, 0x10, 0x10, 0x0C, 0x03, 0, 0}},
      {193, {0x04, 0x04, 0x08, 0x08, 0x30, 0xC0, 0, 0}},
      {210, {0, 0, 0x03, 0x0F, 0x1D, 0x19, 0x3F, 0x3F}},
      {211, {0, 0, 0xC0, 0xF0, 0xF8, 0xF8, 0xFC, 0xFC}},
      {194, {0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x03, 0, 0}},
      {195, {0xFC, 0xFC, 0xF8, 0xF8, 0xF0, 0xC0, 0, 0}},
  };
  for (const auto& [code, rows] : glyphs)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(ScreenFont[code * 8 + r], rows[r]) << "glyph " << code << " row " << r;
}

TEST(ScreenFont, EveryLetterDigitAndLogoPieceIsDrawn) {
  auto blank = [](int code) {
    for (int r = 0; r < 8; ++r)
      if (ScreenFont[code * 8 + r]) return false;
    return true;
  };
  for (int code = 33; code < 127; ++code) EXPECT_FALSE(blank(code)) << code;
  for (int code = 176; code < 224; ++code) EXPECT_FALSE(blank(code)) << code;
  for (int code :
       {224, 225, 226, 227, 228, 229, 230, 231, 233, 234, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250})
    EXPECT_FALSE(blank(code)) << code;
  EXPECT_TRUE(blank(32));
}

TEST(ScreenTemplate, FramesTabsAndBoxes) {
  struct Cell {
    int row, column;
    uint8_t code, colour;
  };
  const Cell cells[] = {
      {0, 0, 201, 2},
      {0, 1, 205, 2},
      {0, 29, 205, 2},
      {0, 30, 181, 2},
      {0, 49, 198, 2},
      {0, 50, 205, 2},
      {0, 78, 205, 2},
      {0, 79, 187, 2},
      {1, 0, 186, 2},
      {48, 79, 186, 2},
      {49, 0, 200, 2},
      {49, 78, 205, 2},
      {49, 79, 188, 2},
      // Instrumentation boxes and their merge around the song name.
      {10, 8, 201, 2},
      {10, 13, 205, 2},
      {10, 14, 181, 2},
      {10, 32, 198, 2},
      {10, 37, 205, 2},
      {10, 38, 187, 2},
      {10, 40, 201, 2},
      {10, 46, 181, 2},
      {10, 64, 198, 2},
      {10, 70, 187, 2},
      {11, 8, 186, 2},
      {27, 38, 186, 2},
      {27, 40, 186, 2},
      {27, 70, 186, 2},
      {28, 8, 186, 2},
      {28, 38, 188, 2},
      {28, 39, ' ', 2},
      {28, 40, 200, 2},
      {28, 70, 186, 2},
      {29, 8, 186, 2},
      {29, 60, ' ', 2},
      {29, 70, 186, 2},
      {30, 8, 200, 2},
      {30, 39, 205, 2},
      {30, 70, 188, 2},
      // Level Meter and Status boxes.
      {32, 2, 201, 2},
      {32, 20, 205, 2},
      {32, 21, 181, 2},
      {32, 35, 198, 2},
      {32, 54, 187, 2},
      {43, 2, 186, 2},
      {44, 2, 200, 2},
      {44, 54, 188, 2},
      {32, 56, 201, 2},
      {32, 62, 181, 2},
      {32, 71, 198, 2},
      {32, 77, 187, 2},
      {43, 77, 186, 2},
      {44, 56, 200, 2},
      {44, 77, 188, 2},
      // Subtitle and credit markers, the circled c.
      {6, 20, 254, 2},
      {6, 59, 254, 2},
      {7, 15, 254, 2},
      {7, 17, 252, 3},
      {7, 63, 254, 2},
      {37, 58, 252, 3},
      // Lamps: four unlit peak lamps and the lit status lamp, all colour 1.
      {34, 11, 208, 1},
      {34, 12, 209, 1},
      {35, 11, 192, 1},
      {35, 12, 193, 1},
      {36, 44, 208, 1},
      {37, 45, 193, 1},
      {39, 11, 208, 1},
      {40, 12, 193, 1},
      {41, 44, 208, 1},
      {42, 45, 193, 1},
      {34, 58, 210, 1},
      {34, 59, 211, 1},
      {35, 58, 194, 1},
      {35, 59, 195, 1},
      // Digit labels, separators, the centre marker.
      {35, 29, '2', 3},
      {36, 27, '3', 3},
      {40, 29, '1', 3},
      {41, 27, '4', 3},
      {34, 65, '-', 4},
      {34, 69, '/', 4},
      {35, 67, '-', 4},
      {35, 71, '/', 4},
      {29, 33, '-', 4},
      {12, 13, '-', 4},
      {27, 45, '-', 4},
      {47, 39, 254, 1},
      // Sample numbers.
      {12, 11, '1', 3},
      {20, 10, ' ', 3},
      {21, 10, '1', 3},
      {21, 11, '0', 3},
      {26, 11, '5', 3},
      {12, 42, '1', 3},
      {12, 43, '6', 3},
      {27, 42, '3', 3},
      {27, 43, '1', 3},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(TemplateCode(c.row, c.column), c.code) << "(" << c.row << ", " << c.column << ")";
    EXPECT_EQ(TemplateColour(c.row, c.column), c.colour) << "(" << c.row << ", " << c.column << ")";
  }
}

TEST(ScreenTemplate, TitlesLabelsAndFields) {
  struct Run {
    int row, column;
    std::string text;
    uint8_t colour;
  };
  const Run runs[] = {
      {0, 31, " Version 2.0 Beta ", 1},
      {10, 16, "Instrumentation", 1},
      {10, 48, "Instrumentation", 1},
      {32, 23, "Level Meter", 1},
      {32, 64, "Status", 1},
      {29, 23, "Song Name", 3},
      {34, 61, "Row", 3},
      {34, 70, "3F", 1},
      {35, 61, "Track", 3},
      {46, 34, "Left", 3},
      {46, 41, "Right", 3},
      {29, 35, std::string(20, ' '), 1},
      {12, 15, std::string(22, ' '), 1},
      {27, 47, std::string(22, ' '), 1},
      {35, 31, std::string(22, ' '), 1},
      {36, 4, std::string(22, ' '), 1},
      {34, 67, "  ", 1},
      {35, 69, "  ", 1},
      {35, 72, "  ", 1},
  };
  for (const Run& r : runs) {
    EXPECT_EQ(TemplateText(r.row, r.column, static_cast<int>(r.text.size())), r.text) << r.row << "," << r.column;
    for (size_t i = 0; i < r.text.size(); ++i) {
      if (r.text[i] != ' ' || r.text.find_first_not_of(' ') == std::string::npos) {
        EXPECT_EQ(TemplateColour(r.row, r.column + static_cast<int>(i)), r.colour) << r.row << "," << r.column + i;
      }
    }
  }
  // Subtitle (36) and credit line (43) fill their columns exactly, in colour 3.
  for (int c = 22; c <= 57; ++c) EXPECT_EQ(TemplateColour(6, c), 3);
  EXPECT_NE(TemplateCode(6, 22), ' ');
  EXPECT_NE(TemplateCode(6, 57), ' ');
  for (int c = 19; c <= 61; ++c) EXPECT_EQ(TemplateColour(7, c), 3);
  EXPECT_NE(TemplateCode(7, 19), ' ');
  EXPECT_NE(TemplateCode(7, 61), ' ');
  for (int row : {37, 38, 40}) EXPECT_EQ(TemplateColour(row, 60), 3) << row;
  for (int row : {41, 42}) EXPECT_EQ(TemplateColour(row, 60), 1) << row;
}

TEST(ScreenTemplate, LogoAndColourRamps) {
  const uint8_t logoColours[14] = {5, 5, 6, 7, 8, 9, 9, 15, 15, 14, 14, 13, 12, 12};
  for (int i = 0; i < 14; ++i) {
    for (int row : {2, 3}) {
      const uint8_t code = TemplateCode(row, 33 + i);
      if (code != ' ') {
        EXPECT_EQ(TemplateColour(row, 33 + i), logoColours[i]);
        EXPECT_TRUE(row == 2 ? (code >= 224 && code <= 234 && code != 232) : (code >= 240 && code <= 250)) << +code;
      }
    }
  }
  const uint8_t meterRamp[16] = {15, 15, 14, 13, 12, 11, 10, 10, 9, 8, 7, 6, 5, 4, 4, 4};
  for (int j = 0; j < 16; ++j) {
    for (int row : {34, 35, 39, 40}) {
      EXPECT_EQ(TemplateCode(row, 28 - j), 221);
      EXPECT_EQ(TemplateColour(row, 28 - j), meterRamp[j]) << row << " cell " << j;
    }
    for (int row : {36, 37, 41, 42}) {
      EXPECT_EQ(TemplateCode(row, 28 + j), 221);
      EXPECT_EQ(TemplateColour(row, 28 + j), meterRamp[j]) << row << " cell " << j;
    }
  }
  EXPECT_EQ(TemplateColour(34, 13), 4);
  EXPECT_EQ(TemplateColour(36, 43), 4);
  for (int j = 0; j < 32; ++j) {
    const uint8_t colour = j < 30 ? static_cast<uint8_t>(15 - j / 3) : 5;
    EXPECT_EQ(TemplateCode(47, 38 - j), 221);
    EXPECT_EQ(TemplateCode(47, 40 + j), 221);
    EXPECT_EQ(TemplateColour(47, 38 - j), colour) << "left " << j;
    EXPECT_EQ(TemplateColour(47, 40 + j), colour) << "right " << j;
  }
  EXPECT_EQ(TemplateColour(47, 36), 15);
  EXPECT_EQ(TemplateColour(47, 7), 5);
  EXPECT_EQ(TemplateColour(47, 71), 5);
}

TEST(ScreenTemplate, EveryCellUsesOnlyColours0To15) {
  for (int i = 1; i < kScreenBytes; i += 2) EXPECT_LT(ScreenTemplate[i], 16) << i;
}

TEST(ScreenSetUp, FadeOrderAndLevelsThroughTheDacPorts) {
  pc::VgaReset();
  pc::ConfigureMachine({});
  pc::VgaLogPorts(true);
  const pc::DacColour background = pc::DacEntry(0);
  FadePalette();
  const auto log = pc::VgaPortLog();
  pc::VgaLogPorts(false);
  const uint8_t order[15] = {56, 57, 58, 59, 60, 61, 62, 63, 1, 2, 3, 4, 5, 7, 20};
  ASSERT_EQ(log.size(), 64u * 15 * 4);
  size_t i = 0;
  for (int level = 64; level >= 1; --level) {
    for (uint8_t index : order) {
      EXPECT_EQ(log[i], std::make_pair(uint16_t{0x3C8}, index));
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(log[i + k], std::make_pair(uint16_t{0x3C9}, static_cast<uint8_t>(level)));
      i += 4;
    }
  }
  EXPECT_EQ(pc::DacEntry(56).red, 1);
  EXPECT_EQ(pc::DacEntry(20).blue, 1);
  EXPECT_EQ(pc::DacEntry(0).red, background.red);  // the background is left alone
}

TEST(ScreenSetUp, PaletteFontCursor) {
  pc::VgaReset();
  pc::ConfigureMachine({});
  pc::VgaLogPorts(true);
  SetScreenPalette();
  const auto log = pc::VgaPortLog();
  pc::VgaLogPorts(false);
  if (!log.empty()) {
    ASSERT_EQ(log.size(), 64u);
    EXPECT_EQ(log[0], std::make_pair(uint16_t{0x3C8}, uint8_t{56}));
    EXPECT_EQ(log[63], std::make_pair(uint16_t{0x3C9}, uint8_t{14}));
    EXPECT_EQ(pc::DacEntry(20).red, 54);
    EXPECT_EQ(pc::DacEntry(1).blue, 63);
  }
  LoadScreenFont();
  EXPECT_EQ(pc::BiosTextRows(), 50);
  EXPECT_EQ(pc::BiosGetMode(), 3);
  EXPECT_EQ(pc::VgaGlyph(221)[0], 0xF0);
  EXPECT_EQ(pc::VgaGlyph(255), (std::array<uint8_t, 8>{}));  // the adapter keeps its own 255
  HideCursor();
  EXPECT_EQ(pc::VgaCursor().start, 0x20);
  EXPECT_EQ(pc::VgaCursor().end, 0);
}

TEST(ScreenSetUp, RestoreTextModeSetsMode3OnlyWhenNeeded) {
  pc::VgaReset();
  LoadScreenFont();
  pc::VideoMemory()[0] = 'Q';
  ScreenOn = 0;  // runs whatever ScreenOn says
  RestoreTextMode();
  EXPECT_EQ(pc::BiosTextRows(), 25);
  EXPECT_EQ(pc::VideoMemory()[0], ' ');  // the mode set cleared the screen
  pc::VideoMemory()[0] = 'Q';
  RestoreTextMode();  // already mode 3 with 25 rows: nothing changes
  EXPECT_EQ(pc::VideoMemory()[0], 'Q');
  ScreenOn = 1;
}

TEST(StatusLamp, ColoursTheFourCellsOnlyWithTheScreenOn) {
  FreshScreen();
  SetStatusLamp(4);
  for (auto [r, c] : {std::pair{34, 58}, {34, 59}, {35, 58}, {35, 59}}) {
    EXPECT_EQ(Colour(r, c), 4);
    EXPECT_EQ(Code(r, c), TemplateCode(r, c));
  }
  EXPECT_EQ(Colour(34, 60), TemplateColour(34, 60));
  ScreenOn = 0;
  SetStatusLamp(2);
  EXPECT_EQ(Colour(34, 58), 4);
  ScreenOn = 1;
}
