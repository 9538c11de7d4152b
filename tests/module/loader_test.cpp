// The loader: variants, conversions, truncation, failures and bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "app/settings.h"
#include "module/module.h"
#include "pc/private/dos.h"
#include "support/module_builder.h"

namespace {

::testing::Matcher<const std::string&> Exactly(const std::string& text) { return text; }

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fixture::TempDir();
    ScreenOn = 1;
  }
  void TearDown() override {
    if (MODHD) ReleaseModule();
    std::filesystem::remove_all(dir);
  }
  std::string Write(const fixture::Module& m, size_t size = SIZE_MAX) { return m.WriteTo(dir + "/t.mod", size); }
  std::string WriteBytes(const std::vector<uint8_t>& bytes) { return fixture::WriteFile(dir + "/t.mod", bytes); }
  std::string dir;
};

// A module with one pattern whose first cell tells where the patterns began.
fixture::Module Marked(bool fifteen) {
  fixture::Module m;
  m.fifteenRecords = fifteen;
  m.name = "marked";
  m.At(0, 0, 0) = {18, 428, 15, 8};
  m.samples.push_back(fixture::SquareSample("s", 4));
  m.samples[0].data = {1, 2, 3, 4, 5, 6, 7, 8};
  return m;
}

void ExpectMarkedLoaded() {
  ASSERT_NE(PATTERNS[0], nullptr);
  EXPECT_EQ(PATTERNS[0][0], 0x11);
  EXPECT_EQ(PATTERNS[0][1], 0xAC);
  EXPECT_EQ(PATTERNS[0][2], 0x2F);
  EXPECT_EQ(PATTERNS[0][3], 0x08);
  ASSERT_NE(SAMPLES[0], nullptr);
  EXPECT_EQ(SampleBlockSize[0], 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SAMPLES[0][i], i + 1);
  EXPECT_EQ(std::string(MODHD), "marked");
  EXPECT_EQ(MODINF->songLength, 1);
  EXPECT_EQ(MODINF->unused, 127);
}

TEST_F(Loader, WorkedConversions) {
  struct Case {
    uint16_t length, loopStart, loopLength, wantLength, wantStart, wantLoop;
    uint32_t block;
  };
  const Case cases[] = {
      {100, 0, 1, 198, 0, kNoLoop, 200},     {100, 0, 100, 198, 0, 198, 200}, {100, 60, 50, 198, 120, 78, 200},
      {100, 10, 0, 198, 20, kNoLoop, 200},   {1, 0, 1, 0, 0, kNoLoop, 2},     {0, 5, 3, 0, 10, 6, 0},
      {100, 0, 2, 198, 0, 2, 200},            // a 2-word loop is a loop
      {100, 150, 10, 198, 300, 0xFF9A, 200},  // loop start past the end: left alone, length wraps
  };
  fixture::Module m;
  for (const Case& c : cases) {
    fixture::Sample s = fixture::SquareSample("x", c.length);
    s.loopStartWords = c.loopStart;
    s.loopLengthWords = c.loopLength;
    m.samples.push_back(s);
  }
  m.patterns.resize(1);
  LoadModule(Write(m).c_str());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(MODAIN[i].length, c.wantLength) << i;
    EXPECT_EQ(MODAIN[i].loopStart, c.wantStart) << i;
    EXPECT_EQ(MODAIN[i].loopLength, c.wantLoop) << i;
    EXPECT_EQ(SampleBlockSize[i], c.block) << i;
    EXPECT_EQ(SAMPLES[i] != nullptr, c.block != 0) << i;
  }
  // The data follow each other: the last record's block begins with its own square wave.
  EXPECT_EQ(SAMPLES[7][0], -100);
  EXPECT_EQ(SAMPLES[7][8], 100);
}

TEST_F(Loader, SignatureMeansThirtyOneRecords) {
  for (const char* sig : {"M.K.", "FLT4", "FLT8"}) {
    fixture::Module m = Marked(false);
    m.signature = sig;
    m.samples.resize(31);
    m.samples[30] = fixture::SquareSample("last", 2, 20);
    LoadModule(Write(m).c_str());
    ExpectMarkedLoaded();
    EXPECT_EQ(MODAIN[30].volume, 20) << sig;
    EXPECT_EQ(MODAIN[30].length, 2) << sig;
    ReleaseModule();
  }
}

TEST_F(Loader, RecordTestDecidesWithoutSignature) {
  // Unknown signature, empty records 15..30 pass: 31 records, 4 bytes skipped.
  fixture::Module m = Marked(false);
  m.signature = "m.k.";
  LoadModule(Write(m).c_str());
  ExpectMarkedLoaded();
  ReleaseModule();

  // A real 15-record file: records 15..30 are the arrangement and pattern 0.
  // Record 19's volume byte is file offset 615, the parameter of cell (0, 3).
  fixture::Module old = Marked(true);
  old.At(0, 0, 3).param = 65;
  std::vector<uint8_t> bytes = old.Bytes();
  ASSERT_EQ(bytes[615], 65);
  LoadModule(WriteBytes(bytes).c_str());
  ExpectMarkedLoaded();
  for (int s = 15; s < 31; ++s) {
    EXPECT_EQ(MODAIN[s].name[0], 0) << s;
    EXPECT_EQ(MODAIN[s].length, 0) << s;
    EXPECT_EQ(MODAIN[s].volume, 0) << s;
    EXPECT_EQ(MODAIN[s].loopStart, 0) << s;
    EXPECT_EQ(MODAIN[s].loopLength, 0) << s;
  }
  // Name bytes after the first stay as read: record 15's name is file bytes 470.. (song length, 127, order).
  EXPECT_EQ(static_cast<uint8_t>(MODAIN[15].name[1]), 127);
  ReleaseModule();

  // Volume 64 passes, and an all-quiet 15-record file then reads as 31 records.
  old.At(0, 0, 3).param = 64;
  old.patterns.resize(2);  // long enough to hold a pattern block after offset 1084
  LoadModule(Write(old).c_str());
  EXPECT_EQ(MODAIN[19].volume, 64);
}

TEST_F(Loader, RecordTestLoopBound) {
  // Record 15 with length 10, loop start 8: loop length 2 passes, 3 fails.
  for (uint16_t loop : {2, 3}) {
    fixture::Module m;
    m.signature = "XXXX";
    m.samples.resize(16);
    m.samples[15] = fixture::SquareSample("", 10, 0);  // no name: its bytes would be pattern numbers
    m.samples[15].loopStartWords = 8;
    m.samples[15].loopLengthWords = loop;
    m.patterns.resize(16);  // read as 15 records, the order list names up to pattern 10
    LoadModule(Write(m).c_str());
    if (loop == 2) {
      EXPECT_EQ(MODAIN[15].length, 18);
      EXPECT_EQ(HighestPattern, 0);
    } else {
      EXPECT_EQ(MODAIN[15].length, 0);
      EXPECT_EQ(HighestPattern, 10);
    }
    ReleaseModule();
  }
}

TEST_F(Loader, HighestPatternCountsTheWholeOrderList) {
  fixture::Module m;
  m.songLength = 3;
  m.order[0] = 0;
  m.order[1] = 1;
  m.order[2] = 2;
  m.order[100] = 5;
  m.patterns.resize(6);
  m.At(5, 63, 3) = {1, 0x123, 0xC, 0x40};
  m.samples.push_back(fixture::SquareSample("after", 2));
  LoadModule(Write(m).c_str());
  EXPECT_EQ(HighestPattern, 5);
  for (int p = 0; p <= 5; ++p) EXPECT_NE(PATTERNS[p], nullptr);
  EXPECT_EQ(PATTERNS[6], nullptr);
  EXPECT_EQ(PATTERNS[5][1023], 0x40);
  EXPECT_EQ(SAMPLES[0][0], -100);
}

TEST_F(Loader, PatternNumbersAbove63Load) {
  fixture::Module m;
  m.order[0] = 200;
  m.patterns.resize(201);
  m.At(200, 0, 0).param = 0x77;
  LoadModule(Write(m).c_str());
  EXPECT_EQ(HighestPattern, 200);
  ASSERT_NE(PATTERNS[200], nullptr);
  EXPECT_EQ(PATTERNS[200][3], 0x77);
}

TEST_F(Loader, HugeSampleKeepsTheNextAligned) {
  fixture::Module m;
  m.patterns.resize(1);
  fixture::Sample big = fixture::SquareSample("big", 40000);
  big.loopStartWords = 35000;
  big.loopLengthWords = 5000;
  m.samples.push_back(big);
  fixture::Sample next;
  next.lengthWords = 2;
  next.data = {11, 22, 33, 44};
  m.samples.push_back(next);
  LoadModule(Write(m).c_str());
  EXPECT_EQ(SampleBlockSize[0], 65534u);
  EXPECT_EQ(MODAIN[0].length, 65532);
  EXPECT_EQ(MODAIN[0].loopStart, 65534);
  EXPECT_EQ(MODAIN[0].loopLength, kNoLoop);  // the loop lay wholly in the part cut off
  ASSERT_NE(SAMPLES[1], nullptr);
  EXPECT_EQ(SAMPLES[1][0], 11);
  EXPECT_EQ(SAMPLES[1][3], 44);
  ReleaseModule();

  // A loop that runs past the cut end is clipped to it (not wrapped around).
  m.samples[0].loopStartWords = 30000;
  LoadModule(Write(m).c_str());
  EXPECT_EQ(MODAIN[0].loopStart, 60000);
  EXPECT_EQ(MODAIN[0].loopLength, 65532 - 60000);
  EXPECT_EQ(SAMPLES[1][0], 11);
}

TEST_F(Loader, FileEndingInsideSampleDataLoadsWithZeros) {
  fixture::Module m = Marked(false);
  m.samples.push_back(fixture::SquareSample("cut", 100));
  const size_t cut = 2108 + 8 + 50;  // 50 bytes into the second sample
  LoadModule(Write(m, cut).c_str());
  ExpectMarkedLoaded();
  ASSERT_EQ(SampleBlockSize[1], 200u);
  EXPECT_EQ(SAMPLES[1][0], -100);
  EXPECT_EQ(SAMPLES[1][8], 100);
  EXPECT_EQ(SAMPLES[1][49], -100);
  for (int i = 50; i < 200; ++i) ASSERT_EQ(SAMPLES[1][i], 0) << i;
}

TEST_F(Loader, ShortFilesReadAsZeros) {
  // Name and a few records, then the end: the signature reads as zeros, the
  // zero records pass the record test, and pattern 0 is missing.
  fixture::Module m;
  m.name = "short";
  const std::string path = Write(m, 40);
  EXPECT_EXIT(LoadModule(path.c_str()), ::testing::ExitedWithCode(1),
              Exactly("Module Corrupted In: PATTERN BLOCKS\r\nquavmill: " + path + ": not a 4-channel module\n"));
}

TEST_F(Loader, TruncatedPatternBlock) {
  fixture::Module m;
  m.order[1] = 1;
  m.patterns.resize(2);
  const std::string path = Write(m, 1084 + 1024 + 1023);
  // The historical message with the screen on only; the line naming the
  // file (a module by its signature, so "cut short") in either case.
  const std::string note = "quavmill: " + path + ": cut short (the file ends inside its patterns)\n";
  EXPECT_EXIT(LoadModule(path.c_str()), ::testing::ExitedWithCode(1),
              Exactly("Module Corrupted In: PATTERN BLOCKS\r\n" + note));
  ScreenOn = 0;
  EXPECT_EXIT(LoadModule(path.c_str()), ::testing::ExitedWithCode(1), Exactly(note));
}

TEST_F(Loader, AllocationFailures) {
  fixture::Module m;
  m.order[1] = 1;
  m.patterns.resize(2);
  m.samples = {fixture::SquareSample("a", 4), fixture::SquareSample("b", 4)};
  const std::string path = Write(m);
  struct Case {
    int n;
    const char* message;
  };
  const Case cases[] = {
      {1, "Memory Allocation Error: MODHD.\r\n"},    {2, "Memory Allocation Error: MODAIN.\r\n"},
      {3, "Memory Allocation Error: MODINF.\r\n"},   {4, "Memory Allocation Error: PATTERNS.\r\n"},
      {5, "Memory Allocation Error: PATTERNS.\r\n"}, {6, "Memory Allocation Error: SAMPLES.\r\n"},
      {7, "Memory Allocation Error: SAMPLES.\r\n"},
  };
  for (const Case& c : cases) {
    for (uint8_t screen : {1, 0}) {
      ScreenOn = screen;
      EXPECT_EXIT((pc::FailAllocationAt(c.n), LoadModule(path.c_str())), ::testing::ExitedWithCode(1),
                  Exactly(screen ? c.message : ""))
          << c.n;
    }
  }
  ScreenOn = 1;
  pc::FailAllocationAt(8);  // one past the last block: loads
  LoadModule(path.c_str());
  pc::FailAllocationAt(0);
  EXPECT_NE(SAMPLES[1], nullptr);
}

TEST_F(Loader, FilesThatCannotBeOpened) {
  std::filesystem::create_directory(dir + "/dir.mod");
  EXPECT_EXIT(LoadModule((dir + "/dir.mod").c_str()), ::testing::ExitedWithCode(1),
              Exactly("Cannot Open Module File: " + dir + "/dir.mod\r\n"));
  EXPECT_EXIT(LoadModule((dir + "/gone\x1b[2J.mod").c_str()), ::testing::ExitedWithCode(1),
              Exactly("Cannot Open Module File: " + dir + "/gone?[2J.mod\r\n"));
  if (geteuid() != 0) {  // root reads files whatever their mode
    const std::string path = Write(Marked(false));
    chmod(path.c_str(), 0);
    EXPECT_EXIT(LoadModule(path.c_str()), ::testing::ExitedWithCode(1),
                Exactly("Cannot Open Module File: " + path + "\r\n"));
  }
  ScreenOn = 0;
  EXPECT_EXIT(LoadModule((dir + "/dir.mod").c_str()), ::testing::ExitedWithCode(1), Exactly(""));
}

// Loads path in a child; it must either load with every invariant the engine
// relies on, or fail with the pattern message.
void ExpectLoadsSafelyOrFails(const std::string& path, int round) {
  EXPECT_EXIT(
      {
        LoadModule(path.c_str());
        for (int s = 0; s < 31; ++s) {
          const SampleRecord& r = MODAIN[s];
          if (!SAMPLES[s]) continue;
          if (SampleBlockSize[s] != r.length + 2u) std::_Exit(3);
          if (r.loopLength != kNoLoop && static_cast<uint16_t>(r.loopStart + r.loopLength) > r.length) std::_Exit(4);
          volatile int8_t last = SAMPLES[s][SampleBlockSize[s] - 1];  // the sanitizer checks the size
          (void)last;
        }
        for (uint8_t p : MODINF->orderList)
          if (!PATTERNS[p]) std::_Exit(5);
        std::_Exit(0);
      },
      [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1); },
      "^$|^Module Corrupted In: PATTERN BLOCKS\r\nquavmill: [^\n]*: (not a 4-channel module|cut short [^\n]*)\n$")
      << round;
}

TEST_F(Loader, RandomFilesNeverReadOutside) {
  std::mt19937 random(1234);
  for (int round = 0; round < 16; ++round) {
    std::vector<uint8_t> bytes(random() % 4000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (round % 2 && bytes.size() >= 1084) std::copy_n("M.K.", 4, bytes.begin() + 1080);
    ExpectLoadsSafelyOrFails(WriteBytes(bytes), round);
  }
  // Well-formed layout, wild record fields.
  for (int round = 0; round < 16; ++round) {
    fixture::Module m;
    m.patterns.resize(1);
    for (int s = 0; s < 31; ++s) {
      fixture::Sample x;
      x.lengthWords = static_cast<uint16_t>(round % 4 == 0 && s == 3 ? 0xFFFF : random() % 200);
      x.loopStartWords = static_cast<uint16_t>(random());
      x.loopLengthWords = static_cast<uint16_t>(random() % 2 ? random() : random() % 300);
      x.volume = static_cast<uint8_t>(random());
      m.samples.push_back(x);
    }
    ExpectLoadsSafelyOrFails(Write(m, round % 3 ? SIZE_MAX : 1084 + 1024 + 100), round);
  }
}

}  // namespace
