// The command line: option rules, rate limits, the name list and the names
// built for the search and the loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"

namespace {

// A writable argument list, as main receives it.
struct Args {
  explicit Args(std::vector<std::string> list) : text(std::move(list)) {
    text.insert(text.begin(), "quavmill");
    for (std::string& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> text;
  std::vector<char*> pointers;
};

void Reset() {
  ScreenOn = 1;
  PalMode = 0;
  SamplingRate = 0;
  ModuleNameCount = 0;
}

struct Settings {
  uint8_t screen, pal;
  uint16_t rate;
  int names;
};
Settings Read(Args& args) {
  Reset();
  ReadArguments(args.argc(), args.argv());
  LimitSamplingRate();
  return {ScreenOn, PalMode, SamplingRate, ModuleNameCount};
}

TEST(CommandLine, OptionRules) {
  struct Case {
    std::vector<std::string> args;
    Settings want;
  };
  const Case cases[] = {
      {{}, {1, 0, 15000, 0}},
      {{"/NOSCREEN"}, {0, 0, 15000, 0}},
      {{"/nosCreen", "/pal", "/s=20000"}, {0, 1, 20000, 0}},
      {{"/PAL", "/NTSC"}, {1, 0, 15000, 0}},
      {{"/NTSC", "/PAL"}, {1, 1, 15000, 0}},
      {{"/S=0"}, {1, 0, 15000, 0}},
      {{"/S=abc"}, {1, 0, 15000, 0}},
      {{"/S="}, {1, 0, 15000, 0}},
      {{"/S=3000"}, {1, 0, 4000, 0}},
      {{"/S=4000"}, {1, 0, 4000, 0}},
      {{"/S=22000"}, {1, 0, 22000, 0}},
      {{"/S=30000"}, {1, 0, 22000, 0}},
      {{"/S=-5"}, {1, 0, 22000, 0}},
      {{"/S=70000"}, {1, 0, 4464, 0}},
      {{"X/S=8000"}, {1, 0, 15000, 0}},    // read from the fourth character: "S=8000"
      {{"ABC/S=8000"}, {1, 0, 15000, 0}},  // "/S=8000" from the fourth: "/" is no digit
      {{"/S= \t+12000"}, {1, 0, 12000, 0}},
      {{"/S=12000/S=5000"}, {1, 0, 12000, 0}},
      {{"/S=20000", "/S=8000"}, {1, 0, 8000, 0}},
      {{"/S=9999999999999999999999999"}, {1, 0, 22000, 0}},  // 65535
      {{"/NOSCREENX", "/PAL "}, {1, 0, 15000, 2}},           // not options: names
      {{"/S=8000", "SONG", "/NOSCREEN"}, {0, 0, 8000, 1}},
  };
  for (const Case& c : cases) {
    Args args(c.args);
    const Settings got = Read(args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(got.screen, c.want.screen) << label;
    EXPECT_EQ(got.pal, c.want.pal) << label;
    EXPECT_EQ(got.rate, c.want.rate) << label;
    EXPECT_EQ(got.names, c.want.names) << label;
  }
}

TEST(CommandLine, DecimalNumberKeepsTheLow16Bits) {
  struct Case {
    const char* text;
    uint16_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"-5", 65531},
      {"+7x", 7},
      {"70000", 4464},
      {"  \n\t\v\f\r42", 42},
      {"--5", 0},
      {"- 5", 0},
      {"65536", 0},
      {"-0", 0},
      {"9999999999999999999999999", 65535},
      {"-9999999999999999999999999", 1},
      {"\xff"
       "12",
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalNumber(c.text), c.want) << c.text;
}

TEST(CommandLine, NamesAreUpperCasedInPlace) {
  Args args({"song", "\xc3\xa9t\xc3\xa9/caf\xc3\xa9", "/s=8000", "a\x01z"});
  Read(args);
  EXPECT_STREQ(args.argv()[1], "SONG");
  EXPECT_STREQ(args.argv()[2], "\xc3\xa9T\xc3\xa9/CAF\xc3\xa9");  // only a to z change
  EXPECT_STREQ(args.argv()[3], "/S=8000");
  EXPECT_STREQ(args.argv()[4], "A\x01Z");
}

// The search takes the spelling as typed (the argument itself is upper-cased
// in place), so that the name spelt exactly so wins over one that differs in
// case only; the ".MOD" added follows the case of the name it ends.
TEST(CommandLine, SearchPatterns) {
  struct Case {
    const char* arg;
    const char* pattern;
  };
  const Case cases[] = {
      {"song", "song.mod"},
      {"SONG", "SONG.MOD"},
      {"Song", "Song.MOD"},
      {"song.", "song."},
      {"*", "*.MOD"},
      {"1?", "1?.MOD"},
      {"D:\\MY.DIR\\SONG", "D:\\MY.DIR\\SONG"},
      {"~/music/song", "~/music/song.mod"},
      {"~/Music/song", "~/Music/song.mod"},  // the name's case, not the folders'
      {"MUSIC/Song", "MUSIC/Song.MOD"},
      {"a.b.c", "a.b.c"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9.mod"},
  };
  for (const Case& c : cases) {
    Args args({c.arg});
    Read(args);
    ASSERT_EQ(ModuleNameCount, 1) << c.arg;
    EXPECT_EQ(SearchPattern(ModuleNameList[0], args.argv()), c.pattern) << c.arg;
  }
}

TEST(CommandLine, FiftiethEntryIsReplaced) {
  std::vector<std::string> names;
  for (int i = 1; i <= 52; ++i) names.push_back("n" + std::to_string(i));
  names.insert(names.begin() + 10, "/PAL");  // options among the names keep their positions
  Args args(names);
  Read(args);
  ASSERT_EQ(ModuleNameCount, 50);
  std::vector<std::string> got;
  for (int i = 0; i < ModuleNameCount; ++i) got.push_back(SearchPattern(ModuleNameList[i], args.argv()));
  std::vector<std::string> want;
  for (int i = 1; i <= 49; ++i) want.push_back("n" + std::to_string(i) + ".mod");
  want.push_back("n52.mod");
  EXPECT_EQ(got, want);
}

TEST(CommandLine, ArgumentPositionsBeyond255) {
  std::vector<std::string> list(300, "/PAL");
  list[289] = "far.mod";  // argument 290
  Args args(list);
  Read(args);
  ASSERT_EQ(ModuleNameCount, 1);
  EXPECT_EQ(ModuleNameList[0].argument, 290u);
  EXPECT_EQ(SearchPattern(ModuleNameList[0], args.argv()), "far.mod");
}

TEST(CommandLine, LoaderNameIsDirectoryOfThePatternAndFoundName) {
  EXPECT_EQ(ModuleFileName("~/MUSIC/*.MOD", "a.mod"), "~/MUSIC/a.mod");
  EXPECT_EQ(ModuleFileName("D:\\MODS\\*.MOD", "Two.mod"), "D:\\MODS\\Two.mod");
  EXPECT_EQ(ModuleFileName("SONG.MOD", "song.mod"), "song.mod");
  EXPECT_EQ(ModuleFileName("A\\B/C*", "cx"), "A\\B/cx");
}

}  // namespace
