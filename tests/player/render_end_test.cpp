// Where a render ends: a row start that lands on a row already played in
// this pass through the song (a jump back by B or D) ends it after as many
// passes as the stand-in allows; the audio device plays on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings.h"
#include "engine_fixture.h"
#include "pc/private/machine.h"
#include "pc/render_end.h"
#include "player/player.h"
#include "screen/keys.h"
#include "support/module_builder.h"

using namespace enginetest;

namespace {

constexpr size_t kRing = 32755 + 32746;  // the two halves the card plays in turn
constexpr size_t kSamplesPerRow = 1782;  // 15000 Hz, Speed 6
constexpr uint32_t kForever = 0;

void Machine(uint32_t passes, const std::string& keys = "", const std::string& output = "memory") {
  pc::MachineConfig config;
  config.output = output;
  config.passes = passes;
  config.keys = keys;
  pc::ConfigureMachine(config);
  ScreenOn = 0;
  PalMode = 0;
  SamplingRate = 15000;
}

// Notes on two channels every four rows; `rows` rows of each position used.
fixture::Module Tune(int positions) {
  fixture::Module m;
  m.samples = {fixture::SquareSample("square", 64), fixture::SquareSample("other", 40, 48)};
  for (fixture::Sample& s : m.samples) s.loopLengthWords = s.lengthWords;  // sounding to the end
  m.songLength = static_cast<uint8_t>(positions);
  m.patterns.resize(2);
  for (int p = 0; p < 2; ++p)
    for (int row = 0; row < 64; row += 4) {
      m.At(p, row, 0) = {1, static_cast<uint16_t>(214 + 8 * row + p), 0, 0};
      m.At(p, row, 1) = {2, static_cast<uint16_t>(640 - 4 * row), 0, 0};
    }
  return m;
}

// 64 rows of position 0, then 32 rows of position 1 whose last jumps back to
// position 1's row 0 (B01): 96 rows in the first pass, 32 in every other.
fixture::Module Looping() {
  fixture::Module m = Tune(2);
  m.order[1] = 1;
  m.At(1, 31, 3) = {0, 0, 0xB, 0x01};
  return m;
}

// The same rows laid out without a jump back: position 1 again and again,
// `passes` times, ended by the order list.
fixture::Module Unrolled(int passes) {
  fixture::Module m = Tune(1 + passes);
  for (int i = 1; i <= passes; ++i) m.order[i] = 1;
  m.At(1, 31, 3) = {0, 0, 0xD, 0x00};
  return m;
}

size_t Rings(size_t samples) { return (samples + kRing - 1) / kRing * kRing; }

// The render of N passes is the render of the unrolled song, byte for byte:
// the rows the passes give, then the drain's fill to the end of the ring;
// and every longer render starts with the bytes of every shorter one.
TEST(RenderEnd, PassesOfAJumpBack) {
  struct Case {
    uint32_t passes;
    std::string keys;
    size_t rows;     // rows mixed before the end (0: ended by the scripted Esc)
    uint8_t result;  // PlayResult
  };
  const std::vector<Case> cases = {
      {1, "", 96, 1},
      {2, "", 128, 1},
      {3, "", 160, 1},
      {kForever, "400000:Esc", 0, 0},
  };
  std::vector<std::vector<uint8_t>> outputs;
  for (const Case& c : cases) {
    SCOPED_TRACE("passes " + std::to_string(c.passes));
    Machine(c.passes, c.keys);
    uint8_t result = 9;
    std::vector<uint8_t> out = Render(Looping(), &result);
    EXPECT_EQ(result, c.result);
    if (c.rows != 0) {
      const size_t song = c.rows * kSamplesPerRow;
      ASSERT_EQ(out.size(), Rings(song));
      // The rows end where they give, and the drain's fill follows.
      EXPECT_TRUE(std::all_of(out.begin() + song, out.end(), [&](uint8_t b) { return b == out[song - 1]; }));
      EXPECT_FALSE(
          std::all_of(out.begin() + song - 64, out.begin() + song, [&](uint8_t b) { return b == out[song - 1]; }));
      Machine(1);
      EXPECT_EQ(Render(Unrolled(static_cast<int>(c.passes))), out);
    } else {
      EXPECT_GE(out.size(), 400000u);  // played on through every jump back until the key
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      const size_t shorter = cases[i].rows * kSamplesPerRow;
      ASSERT_GT(out.size(), shorter);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + shorter, outputs[i].begin())) << "against case " << i;
    }
    outputs.push_back(std::move(out));
  }
}

// Row starts of the song (AdvanceRow and the channel pass) until it ends, at
// most `bound`; the positions landed on, as orderPos * 256 + row.
std::vector<int> Rows(const fixture::Module& m, size_t bound = 20000) {
  Install(m);
  ResetPlayState();
  std::vector<int> rows;
  while (rows.size() < bound && AdvanceRow()) {
    rows.push_back(static_cast<uint8_t>(Player.orderPos) * 256 + Player.row);
    if (!ChannelPass()) break;
  }
  return rows;
}

fixture::Module Empty(int positions) {
  fixture::Module m;
  m.songLength = static_cast<uint8_t>(positions);
  for (int i = 0; i < positions; ++i) m.order[i] = static_cast<uint8_t>(i);
  m.patterns.resize(positions);
  return m;
}

// Which landings count: only a row already played in this pass, whether B
// or D brought the song there; a jump back to a row not yet played plays on.
TEST(RenderEnd, WhichLandingsCount) {
  struct Case {
    const char* name;
    fixture::Module module;
    std::vector<size_t> rowsForPasses;  // rows for 1, 2, 3 passes
  };
  std::vector<Case> cases;
  {
    fixture::Module m = Empty(1);
    m.At(0, 3, 0) = {0, 0, 0xB, 0x00};
    cases.push_back({"B00 back to the first row", m, {4, 8, 12}});
  }
  {
    // (0,0..3) D00, (1,0..3) with B00 and D09 (read by the next channel at
    // row 63, where B left it): back to position 0 row 9, not played yet;
    // (0,9) D02: a pattern break onto position 1 row 2, played. The song
    // jumps back to two places; the loop is (1,2) (1,3) (0,9).
    fixture::Module m = Empty(2);
    m.At(0, 3, 0) = {0, 0, 0xD, 0x00};
    m.At(1, 3, 0) = {0, 0, 0xB, 0x00};
    m.At(1, 63, 1) = {0, 0, 0xD, 0x09};
    m.At(0, 9, 2) = {0, 0, 0xD, 0x02};
    cases.push_back({"a jump to a row not played, then a break onto one", m, {9, 12, 15}});
  }
  {
    // D10 from position 0 to position 1 row 16, never played; position 1
    // ends the song: a forward break, nothing repeats.
    fixture::Module m = Empty(2);
    m.At(0, 0, 0) = {0, 0, 0xD, 0x10};
    cases.push_back({"a break forward", m, {1 + 48, 1 + 48, 1 + 48}});
  }
  {
    // A D above 64 leaves a row above 63: its advance wraps to row 0 of
    // the position after the next, played to the end.
    fixture::Module m = Empty(3);
    m.At(0, 0, 0) = {0, 0, 0xD, 0xFF};
    cases.push_back({"a break past row 63", m, {1 + 64, 1 + 64, 1 + 64}});
  }
  {
    // An order list of 255 positions, 128 and above beyond the list (their
    // cells read as empty): each position's rows are its own, none taken
    // for those of another.
    fixture::Module m = Empty(1);
    m.songLength = 255;
    cases.push_back({"positions beyond the order list", m, {255 * 64, 255 * 64, 255 * 64}});
  }
  for (const Case& c : cases) {
    for (uint32_t passes = 1; passes <= 3; ++passes) {
      Machine(passes);
      EXPECT_EQ(Rows(c.module).size(), c.rowsForPasses[passes - 1]) << c.name << ", passes " << passes;
    }
  }
}

// The audio device plays on through every jump back, as it always did; every
// output on virtual time ends at the pass the setting names.
TEST(RenderEnd, TheDevicePlaysOn) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound from a test
  fixture::Module m = Empty(1);
  m.At(0, 3, 0) = {0, 0, 0xB, 0x00};
  const std::string raw = fixture::TempDir() + "/out.raw";
  struct Case {
    std::string output;
    uint32_t passes;
    bool ends;
  };
  for (const Case& c : {Case{"device", 1, false}, Case{"device", 2, false}, Case{"memory", 1, true},
                        Case{"null", 1, true}, Case{"raw:" + raw, 2, true}, Case{"null", kForever, false}}) {
    SCOPED_TRACE(c.output + ", passes " + std::to_string(c.passes));
    Machine(c.passes, "", c.output);
    for (unsigned n : {1u, 2u, 3u, 1000u}) EXPECT_EQ(pc::EndAtRepeat(n), c.ends && n >= c.passes) << n;
    EXPECT_EQ(Rows(m, 1000).size(), c.ends ? 4 * c.passes : 1000u);
  }
  Machine(1);
}

// A key that moves the position is the user's choice of what to hear: the
// rows played before it are not taken for a jump back, and a new module
// starts with none played.
TEST(RenderEnd, KeysAndModulesStartAfresh) {
  Machine(1);
  fixture::Module m = Empty(2);
  m.At(1, 7, 0) = {0, 0, 0xB, 0x01};  // (1,0..7) is the loop
  std::vector<uint8_t> buffer = NewPlayBuffer();
  Install(m);
  ResetPlayState();
  size_t rows = 0;
  bool moved = false;
  while (rows < 10000 && AdvanceRow()) {
    ++rows;
    // Once in the loop, "-" back to position 0 row 0 (played long before).
    if (!moved && Player.orderPos == 1 && Player.row == 3) {
      HandleKey('-', buffer.data());
      moved = true;
    }
    if (!ChannelPass()) break;
  }
  // 64 + 4 rows, (0,0) in the key's row start, the 63 rows after it and
  // the 8 of position 1: the jump back onto (1,0) ends it.
  EXPECT_EQ(rows, 64u + 4u + 63u + 8u);

  // Each next module: its own rows, also after one that stopped on a jump
  // back by B00 (the position as the start values set it).
  EXPECT_EQ(Rows(m).size(), 64u + 8u);
  m.At(1, 7, 0) = {0, 0, 0xB, 0x00};
  EXPECT_EQ(Rows(m).size(), 64u + 8u);
  EXPECT_EQ(Rows(m).size(), 64u + 8u);
}

}  // namespace
