// The whole path, module to the bytes the card plays, checked against a
// stream worked out by hand from the rules.
#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "engine_fixture.h"
#include "player/player.h"

using namespace enginetest;

namespace {

// Sample 1 (volume 64) and sample 2 (volume 32) hold the same 8 words, no
// loop: 14 bytes played, a block of 16.
const std::vector<int8_t> kData = {99, -128, -64, -33, -1, 0, 1, 33, 64, 77, 127, -5, 5, -99, 50, 88};

// Row 0: channel 0 plays sample 1 at period 214. Row 1: channel 1 plays
// sample 2 at period 214 with D00, so the next row start passes the only
// position and the song ends. 15000 Hz, NTSC: rows of 1782 samples.
//
// Period 214: 35795465 / 2140 = 16726 Hz, step 1.1150666 = 1 + 7541/65536.
// The position after pass k is (k + 1) + carries, a carry when
// 7541 * (k + 1) passes a multiple of 65536 (first at k + 1 = 9): bytes
// 1..8, then 10..13; pass 12 reaches 14 = the end, stops and reads byte 14,
// held from then on. Byte 0 and byte 9 are never read.
//
// Row 0, channel 0 at volume 64 gives byte + 128; three idle channels give
// 127 each: out = (byte + 128 + 381) >> 2.
//   bytes -128 -64 -33 -1 0 1 33 64 127 -5 5 -99 | 50
//   sums   381 445 476 508 509 510 542 573 636 504 514 410 | 559
//   out     95 111 119 127 127 127 135 143 159 126 128 102 | 139
// Row 1, channel 1 at volume 32 gives (byte * 32 >> 6) + 128, the shift
// rounding down (-33 -> -17, -1 -> -1, -5 -> -3, -99 -> -50); channel 0
// holds 178: out = (178 + value + 254) >> 2.
//   values  64  96 111 127 128 128 144 160 191 125 130  78 | 153
//   out    124 132 135 139 140 140 144 148 155 139 140 127 | 146
// The drain fills the rest of the ring with the last sample, 146; the song
// ended before the first half was ever full, so the driver's first and only
// pass plays 32755 + 32746 = 65501 bytes.
const std::vector<uint8_t> kRow0 = {95, 111, 119, 127, 127, 127, 135, 143, 159, 126, 128, 102};
const std::vector<uint8_t> kRow1 = {124, 132, 135, 139, 140, 140, 144, 148, 155, 139, 140, 127};

std::vector<uint8_t> Expected() {
  std::vector<uint8_t> out = kRow0;
  out.resize(1782, 139);
  out.insert(out.end(), kRow1.begin(), kRow1.end());
  out.resize(65501, 146);
  return out;
}

TEST(Golden, OneNoteEachOnTwoChannels) {
  fixture::Module m;
  fixture::Sample a;
  a.name = "a";
  a.lengthWords = 8;
  a.volume = 64;
  a.data = kData;
  fixture::Sample b = a;
  b.volume = 32;
  m.samples = {a, b};
  m.At(0, 0, 0) = {1, 214, 0, 0};
  m.At(0, 1, 1) = {2, 214, 0xD, 0x00};

  FreshMachine(15000, 0);
  uint8_t result = 9;
  const std::vector<uint8_t> out = Render(m, &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(out.size(), 65501u);
  const std::vector<uint8_t> expected = Expected();
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(int(out[i]), int(expected[i])) << "byte " << i;
}

}  // namespace
