#pragma once
// A picture of the 80x50 text screen as the host ends receive it.
#include <array>
#include <cstdint>

namespace pc {

constexpr int kVideoBytes = 8000;
using VideoFrame = std::array<uint8_t, kVideoBytes>;       // character, attribute; 80 cells a row
using Palette16 = std::array<std::array<uint8_t, 3>, 16>;  // the 16 colours, 8 bits a component

}  // namespace pc
