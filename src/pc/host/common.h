#pragma once
// What the host ends and the stand-in above them share.
#include <cstdint>
#include <string>

namespace pc {

// Printable form of outside text for a message: printable UTF-8 as it is,
// every other byte (controls among them) as "?", cut after 60 characters.
std::string Printable(const std::string& text);

// The card's rate for a time constant, in Hz (1000000 / (256 - TC)): one
// sample lasts exactly 256 - TC microseconds.
inline double CardRate(uint8_t tc) { return 1000000.0 / (256 - tc); }

}  // namespace pc
