#pragma once
// What the host ends and the stand-in above them share.
#include <cstdint>
#include <string>

namespace pc {

// Printable form of outside text for a message: printable UTF-8 as it is,
// every other byte (controls among them) as "?", cut after 60 characters.
std::string Printable(const std::string& text);

}  // namespace pc
