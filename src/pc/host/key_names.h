#pragma once
// The keys the stand-in knows by name, one row per key: the name the key
// script uses, the PC's codes for it and the byte sequences terminals send
// for it, and the key a window reports for it. The terminal decoder, the key
// script and the window all read this one table, so a key means the same
// wherever it comes from: a new key is one row here.
// The player's keys that are signs have rows of their own, so a window,
// which gets them as text (the keypad's plus too), takes only those; letters
// and digits need none: a letter or digit key's code is its character, and a
// terminal sends it as itself.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pc::host {

struct KeyName {
  const char* name;              // as the key script spells it (any case)
  std::array<uint8_t, 2> codes;  // an extended key gives 0 and its scan code
  uint8_t codeCount;
  std::array<const char*, 3> sequences;  // terminal input, unused slots null
  const char* terminfoName;              // the terminfo capability of the key, or null
  int32_t windowKey;                     // SDL's key code for it (SDLK_*), 0: it comes as text
};

std::span<const KeyName> KeyNames();
// The row named `name` (any case), or null. Every sign's row is named by
// the sign itself.
const KeyName* FindKeyName(std::string_view name);

}  // namespace pc::host
