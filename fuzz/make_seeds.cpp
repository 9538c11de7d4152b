// Writes a handful of small modules into a folder, as fuzzing seeds: both
// layouts, every effect, loops, a cut file, and a sample of the largest
// length looping near its end for the mixer.
#include <cstdio>
#include <string>

#include "support/module_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  fixture::Module m;
  m.name = "seed";
  m.samples.push_back(fixture::SquareSample("square", 64));
  fixture::Sample looped = fixture::SquareSample("loop", 32, 40);
  looped.loopStartWords = 8;
  looped.loopLengthWords = 16;
  m.samples.push_back(looped);
  m.songLength = 2;
  m.order[1] = 1;
  const uint8_t effects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0xA, 0xC, 0xF, 0xB, 0xD};
  for (int row = 0; row < 64; ++row) {
    for (int ch = 0; ch < 4; ++ch) {
      uint8_t e = effects[(row + ch) % 10];
      uint8_t x = static_cast<uint8_t>(row * 7 + ch * 13);
      if (e == 0xB || e == 0xD) x &= 3;
      m.At(0, row, ch) = {static_cast<uint8_t>(1 + (row + ch) % 2), static_cast<uint16_t>(row % 3 ? 428 : 214), e, x};
      m.At(1, row, ch) = {0, static_cast<uint16_t>(ch ? 0 : 856), 0, 0x47};
    }
  }
  m.WriteTo(dir + "/seed31.mod");
  m.WriteTo(dir + "/seed31-cut.mod", 1500);
  m.fifteenRecords = true;
  m.WriteTo(dir + "/seed15.mod");
  m.fifteenRecords = false;
  m.signature = "FLT4";
  m.WriteTo(dir + "/seedflt4.mod");

  fixture::Module top;
  fixture::Sample big;
  big.name = "top";
  big.lengthWords = 32767;
  big.loopStartWords = 32000;
  big.loopLengthWords = 767;
  big.data.resize(2u * big.lengthWords);
  for (size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<int8_t>(i * 7);
  top.samples = {big, looped};
  const uint16_t periods[] = {113, 856, 214, 428};
  for (int row = 0; row < 64; row += 8)
    for (int ch = 0; ch < 4; ++ch)
      top.At(0, row, ch) = {static_cast<uint8_t>(1 + ch % 2), periods[(row / 8 + ch) % 4], 0, 0};
  top.WriteTo(dir + "/seedtop.mod");
  return 0;
}
