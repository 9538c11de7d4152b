#pragma once
// Writes module files byte by byte for the tests: 15 or 31 records, any
// signature, any patterns and sample data, including malformed ones.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct Cell {
  uint8_t sample = 0;   // 0..255; the file keeps 8 bits (high nibble in byte 0)
  uint16_t period = 0;  // 12 bits
  uint8_t effect = 0;   // 0..15
  uint8_t param = 0;
};

struct Sample {
  std::string name;  // up to 22 bytes are written
  uint16_t lengthWords = 0;
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint16_t loopStartWords = 0;
  uint16_t loopLengthWords = 1;
  // Data written for this record: exactly 2 * lengthWords bytes, taken from
  // here and padded with 0 (or cut) to that length.
  std::vector<int8_t> data;
};

using Pattern = std::array<Cell, 64 * 4>;

struct Module {
  std::string name;                // up to 20 bytes are written
  bool fifteenRecords = false;     // the old layout without a signature
  std::string signature = "M.K.";  // 4 bytes at 1080 (31-record layout only)
  std::vector<Sample> samples;     // records beyond the list are empty
  uint8_t songLength = 1;
  uint8_t unusedByte = 127;
  std::array<uint8_t, 128> order{};
  std::vector<Pattern> patterns;  // all written, in order, whatever the order list says

  Cell& At(int pattern, int row, int channel);
  std::vector<uint8_t> Bytes() const;
  // Writes Bytes() (or the first `size` of them) to path; returns path.
  std::string WriteTo(const std::string& path, size_t size = SIZE_MAX) const;
};

// A sample of `words` words holding a square wave, loud enough to hear.
Sample SquareSample(const std::string& name, uint16_t words, uint8_t volume = 64);

// A fresh empty directory under the system temp dir, for one test.
std::string TempDir();
// Writes raw bytes to a file; returns path.
std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fixture
