#pragma once
// A PNG writer of the project's own: 16-colour indexed pictures, compressed
// with zlib (on every system; a PNG is a zlib stream).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::host {

// The PNG file bytes of a width x height picture of colour numbers 0..15
// (empty if zlib fails), compressed at zlib's `level` (1 fastest, 9
// smallest). The file is written through the one writer (writer.h), as every
// file the program makes.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& pixels,
                               const std::array<std::array<uint8_t, 3>, 16>& palette, int level = 9);

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size);

}  // namespace pc::host
