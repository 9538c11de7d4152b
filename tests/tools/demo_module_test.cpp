// The demo module: the committed file is what the composer writes, and the
// song uses what it is meant to show (every effect the player acts on, a
// sample change without a note, a loop), lasts about a minute and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "demo_composer.h"

namespace {

const std::array<uint16_t, 36> kTable = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                         428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                         214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

std::vector<uint8_t> ReadCommitted() {
  std::ifstream file(std::string(QUAVMILL_SOURCE_DIR) + "/data/DEMO.MOD", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

struct Record {
  uint16_t lengthWords, loopStartWords, loopLengthWords;
  uint8_t volume;
  size_t dataOffset;
};

struct Cell {
  uint8_t sample, effect, param;
  uint16_t period;
};

// The module read from its bytes, as the player sees it.
struct Parsed {
  std::vector<uint8_t> bytes;
  std::array<Record, 31> records{};
  uint8_t songLength = 0;
  std::array<uint8_t, 128> order{};
  int patterns = 0;

  explicit Parsed(std::vector<uint8_t> b) : bytes(std::move(b)) {
    if (bytes.size() < 1084) throw std::runtime_error("short file");
    songLength = bytes[950];
    std::copy_n(bytes.begin() + 952, 128, order.begin());
    patterns = *std::max_element(order.begin(), order.end()) + 1;
    size_t data = 1084 + 1024 * static_cast<size_t>(patterns);
    for (size_t r = 0; r < 31; ++r) {
      const size_t at = 20 + 30 * r;
      records[r] = {Word(bytes, at + 22), Word(bytes, at + 26), Word(bytes, at + 28), bytes[at + 25], data};
      data += 2 * records[r].lengthWords;
    }
    if (data != bytes.size()) throw std::runtime_error("size does not match the records");
  }
  Cell At(int pattern, int row, int channel) const {
    const size_t at = 1084 + 1024 * static_cast<size_t>(pattern) + static_cast<size_t>(row * 16 + channel * 4);
    return {static_cast<uint8_t>((bytes[at] & 0xF0) | bytes[at + 2] >> 4), static_cast<uint8_t>(bytes[at + 2] & 0x0F),
            bytes[at + 3], static_cast<uint16_t>((bytes[at] & 0x0F) << 8 | bytes[at + 1])};
  }
};

// Walks the song row by row with the player's rules for B, D and F.
struct Walk {
  bool ended = false;
  double seconds = 0;
  std::vector<Cell> played;
  std::vector<std::pair<int, int>> jumps;  // (from position, to position) of each B
  std::set<int> positionsPlayed;
};

Walk WalkSong(const Parsed& m) {
  Walk w;
  int orderPos = 0, row = 0, speed = 6;
  std::set<std::tuple<int, int, int>> seen;
  while (seen.insert({orderPos, row, speed}).second) {
    int pattern = m.order[static_cast<size_t>(orderPos)];
    w.positionsPlayed.insert(orderPos);
    for (int c = 0; c < 4; ++c) {
      const Cell cell = m.At(pattern, row, c);
      w.played.push_back(cell);
      if (cell.effect == 0xB) {
        w.jumps.push_back({orderPos, cell.param});
        orderPos = cell.param - 1;
        row = 63;
      } else if (cell.effect == 0xD) {
        row = cell.param == 0 ? 63 : cell.param - 1;
        if (cell.param != 0) {
          if (++orderPos >= m.songLength) return w.ended = true, w;
          pattern = m.order[static_cast<size_t>(orderPos)];
        }
      } else if (cell.effect == 0xF && cell.param != 0) {
        speed = cell.param > 31 ? 6 : cell.param;
      }
    }
    w.seconds += speed / 50.5;
    if (++row > 63) {
      row = 0;
      if (++orderPos >= m.songLength) return w.ended = true, w;
    }
  }
  return w;  // a state came round again: the song never ends
}

TEST(DemoModule, CommittedFileIsWhatTheComposerWrites) {
  const std::vector<uint8_t> composed = demo::ComposeDemoModule();
  EXPECT_EQ(composed, demo::ComposeDemoModule()) << "composition is not deterministic";
  const std::vector<uint8_t> committed = ReadCommitted();
  ASSERT_FALSE(committed.empty()) << "data/DEMO.MOD missing";
  EXPECT_TRUE(committed == composed) << "data/DEMO.MOD is out of date: cmake --build <build> --target demo_module";
}

TEST(DemoModule, LayoutIsThirtyOneSampleMK) {
  const Parsed m(demo::ComposeDemoModule());
  EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.begin() + 15), "Quavermill Demo");
  EXPECT_EQ(std::string(m.bytes.begin() + 1080, m.bytes.begin() + 1084), "M.K.");
  EXPECT_LE(m.patterns, 64);
  for (const Record& r : m.records) {
    EXPECT_LE(r.volume, 64);
    EXPECT_LT(r.lengthWords, 32768);
    if (r.loopLengthWords > 1) {
      EXPECT_LE(r.loopStartWords + r.loopLengthWords, r.lengthWords);
    }
  }
  for (size_t r = 0; r < 31; ++r)  // names are plain text for the screen
    for (size_t i = 0; i < 22; ++i) {
      const uint8_t ch = m.bytes[20 + 30 * r + i];
      EXPECT_TRUE(ch == 0 || (ch >= 32 && ch < 127)) << "record " << r;
    }
}

TEST(DemoModule, LastsAboutAMinuteAndEnds) {
  const Parsed m(demo::ComposeDemoModule());
  const Walk w = WalkSong(m);
  ASSERT_TRUE(w.ended);
  EXPECT_GT(w.seconds, 55.0);
  EXPECT_LT(w.seconds, 65.0);
  ASSERT_FALSE(w.jumps.empty());
  for (auto [from, to] : w.jumps) EXPECT_GT(to, from + 1) << "a jump must skip forward";
  EXPECT_LT(w.positionsPlayed.size(), m.songLength) << "the jump passes a position";
}

TEST(DemoModule, UsesEveryEffectASampleChangeAndALoop) {
  const Parsed m(demo::ComposeDemoModule());
  const Walk w = WalkSong(m);
  std::set<int> effects;
  bool sampleWithoutNote = false, loopPlayed = false;
  for (const Cell& c : w.played) {
    if (c.effect != 0 || c.param != 0) effects.insert(c.effect);  // 000 is no arpeggio
    if (c.sample != 0 && c.period == 0) sampleWithoutNote = true;
    if (c.sample != 0 && m.records[c.sample - 1u].loopLengthWords > 1) loopPlayed = true;
    if (c.period != 0) {
      EXPECT_NE(std::find(kTable.begin(), kTable.end(), c.period), kTable.end()) << c.period;
    }
    if (c.sample != 0) {
      EXPECT_GT(m.records[c.sample - 1u].lengthWords, 0) << "sample " << int(c.sample);
    }
    // Row numbers below 10 read the same as decimal digits, as other players take them.
    if (c.effect == 0xD) {
      EXPECT_LT(c.param, 10);
    }
  }
  for (int e : {0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xB, 0xC, 0xD, 0xF}) EXPECT_TRUE(effects.count(e)) << "effect " << e;
  EXPECT_TRUE(sampleWithoutNote);
  EXPECT_TRUE(loopPlayed);
}

TEST(DemoModule, SamplesAreFullScaleAndLoopWithoutSeam) {
  const Parsed m(demo::ComposeDemoModule());
  int withData = 0;
  for (const Record& r : m.records) {
    if (r.lengthWords == 0) continue;
    ++withData;
    const auto* data = reinterpret_cast<const int8_t*>(m.bytes.data() + r.dataOffset);
    int peak = 0;
    for (size_t i = 0; i < 2u * r.lengthWords; ++i) peak = std::max(peak, std::abs(int(data[i])));
    EXPECT_GE(peak, 120);
    if (r.loopLengthWords > 1) {
      // The player loops after 2 * words - 2 bytes; the two bytes after that
      // repeat the loop's first two, so both readings join smoothly.
      const size_t begin = 2u * r.loopStartWords, played = 2u * r.loopLengthWords - 2;
      EXPECT_EQ(data[begin + played], data[begin]);
      EXPECT_EQ(data[begin + played + 1], data[begin + 1]);
    }
  }
  EXPECT_EQ(withData, 7);
}

TEST(DemoNoteText, ReadsCellsAndRepeatedEffects) {
  const demo::Measure m = demo::ParseMeasure(R"(
      ; a comment line
      00 C-1 01 ...      ; lowest note
      03 B-3 .. C40
      04-06 A#2 31 3a8
      07 ... 05 ...
      15 ... .. F06
  )");
  using demo::NoteCell;
  EXPECT_EQ(m[0], (NoteCell{1, 856, 0, 0}));
  EXPECT_EQ(m[1], NoteCell{});
  EXPECT_EQ(m[3], (NoteCell{0, 113, 0xC, 0x40}));
  EXPECT_EQ(m[4], (NoteCell{31, 240, 3, 0xA8}));
  EXPECT_EQ(m[5], (NoteCell{0, 0, 3, 0xA8}));  // only the effect goes on
  EXPECT_EQ(m[6], (NoteCell{0, 0, 3, 0xA8}));
  EXPECT_EQ(m[7], (NoteCell{5, 0, 0, 0}));
  EXPECT_EQ(m[15], (NoteCell{0, 0, 0xF, 0x06}));
}

TEST(DemoNoteText, RejectsFaults) {
  for (const char* bad : {"16 C-2 01 ...", "00 H-2 01 ...", "00 C-4 01 ...", "00 C-2 32 ...", "00 C-2 00 ...",
                          "00 C-2 01 G00", "00 C-2 01 0", "00 C-2 01", "00 C-2 01 000 x", "05-03 ... .. 000",
                          "00 C-2 01 ...\n00 D-2 01 ...", "00-03 ... .. 400\n02 C-2 01 ...", "x0 C-2 01 ..."})
    EXPECT_THROW(demo::ParseMeasure(bad), std::invalid_argument) << bad;
  for (const char* name : {"A-2", "C-1", "B-3"}) EXPECT_NO_THROW(demo::NotePeriod(name));
  EXPECT_EQ(demo::NotePeriod("A-2"), 254);
}

}  // namespace
