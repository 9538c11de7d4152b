// The built program rendering a song that jumps back: it ends on its own
// with status 0 after the passes QUAVERMILL_PASSES names, goes on with the
// next module, and plays on with "forever" until a key.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/module_builder.h"
#include "support/run_program.h"

namespace {

constexpr size_t kRing = 32755 + 32746;  // the halves the card plays in turn
constexpr size_t kSamplesPerRow = 1782;  // /S=15000, Speed 6
constexpr size_t kWavHeader = 44;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t Rings(size_t samples) { return (samples + kRing - 1) / kRing * kRing; }
// A WAV of n samples: its header, the samples and a pad byte for an odd count.
size_t WavSize(size_t n) { return kWavHeader + n + (n & 1); }

// 16 rows of a looped note, then 16 rows of position 1 jumping back to its
// row 0 (B01): 32 rows in the first pass, 16 in each after it.
fixture::Module Looping() {
  fixture::Module m;
  fixture::Sample s = fixture::SquareSample("loop", 32);
  s.loopLengthWords = 32;
  m.samples = {s};
  m.songLength = 2;
  m.order[1] = 1;
  m.patterns.resize(2);
  m.At(0, 0, 0) = {1, 428, 0, 0};
  m.At(0, 15, 1) = {0, 0, 0xD, 0x00};
  m.At(1, 0, 0) = {1, 320, 0, 0};
  m.At(1, 8, 0) = {1, 381, 0, 0};
  m.At(1, 15, 1) = {0, 0, 0xB, 0x01};
  return m;
}

// A module that ends after its first row.
fixture::Module Short() {
  fixture::Module m;
  m.samples.push_back(fixture::SquareSample("beep", 16));
  m.At(0, 0, 0) = {1, 428, 0xD, 0};
  return m;
}

TEST(RenderEndProgram, ALoopingSongEndsAfterItsPasses) {
  const std::string dir = fixture::TempDir();
  const std::string loop = Looping().WriteTo(dir + "/LOOP.MOD");
  const std::string next = Short().WriteTo(dir + "/NEXT.MOD");
  struct Case {
    const char* passes;  // QUAVERMILL_PASSES ("" = unset)
    const char* keys;
    bool withNext;  // NEXT.MOD named after it
    size_t bytes;   // the WAV's size (0: ended by the key)
  };
  const size_t one = Rings(32 * kSamplesPerRow), two = Rings(48 * kSamplesPerRow);
  const Case cases[] = {
      {"", "999999999:a", false, WavSize(one)},
      {"1", "999999999:a", false, WavSize(one)},
      {"2", "999999999:a", false, WavSize(two)},
      // The drain, then the next module: one row of it, one ring.
      {"", "999999999:a", true, WavSize(one + kRing)},
      {"FOREVER", "300000:Esc", false, 0},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("QUAVERMILL_PASSES=") + c.passes);
    const std::string out = dir + "/out.wav";
    std::vector<std::string> args = {"/NOSCREEN", loop};
    if (c.withNext) args.push_back(next);
    const auto r = fixture::Run(
        QUAVMILL_BINARY, args,
        {{"QUAVERMILL_OUTPUT", "wav:" + out}, {"QUAVERMILL_PASSES", c.passes}, {"QUAVERMILL_KEYS", c.keys}}, dir, 30);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string wav = ReadAll(out);
    if (c.bytes)
      EXPECT_EQ(wav.size(), c.bytes);
    else
      EXPECT_GE(wav.size(), kWavHeader + 300000);  // on through every jump back until Esc
    // The first pass is the same bytes in every render.
    const size_t pass = kWavHeader + 32 * kSamplesPerRow;
    ASSERT_GE(wav.size(), pass);
    if (first.empty())
      first = wav.substr(kWavHeader, pass - kWavHeader);
    else
      EXPECT_TRUE(wav.compare(kWavHeader, pass - kWavHeader, first) == 0);
  }
}

}  // namespace
