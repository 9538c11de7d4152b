#include "pc/host/key_names.h"

#include <SDL.h>

#include <cctype>

namespace pc::host {
namespace {

// Esc is a lone ESC byte: the decoder tells it from the start of a sequence
// by the time that passes without another byte. F1 is ESC O P (xterm and
// most others), ESC [ 1 1 ~ (older rxvt and VT220 modes) or ESC [ [ A (the
// Linux console); cursor down ESC [ B, or ESC O B in application mode.
constexpr KeyName kKeyNames[] = {
    {"Esc", {27, 0}, 1, {"\x1b", nullptr, nullptr}, nullptr, SDLK_ESCAPE},
    {"F1", {0, 59}, 2, {"\x1bOP", "\x1b[11~", "\x1b[[A"}, "kf1", SDLK_F1},
    {"Down", {0, 80}, 2, {"\x1b[B", "\x1bOB", nullptr}, "kcud1", SDLK_DOWN},
    {"+", {'+', 0}, 1, {"+", nullptr, nullptr}, nullptr, 0},
    {"-", {'-', 0}, 1, {"-", nullptr, nullptr}, nullptr, 0},
    {"*", {'*', 0}, 1, {"*", nullptr, nullptr}, nullptr, 0},
    {"/", {'/', 0}, 1, {"/", nullptr, nullptr}, nullptr, 0},
    {";", {';', 0}, 1, {";", nullptr, nullptr}, nullptr, 0},
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::span<const KeyName> KeyNames() { return kKeyNames; }

const KeyName* FindKeyName(std::string_view name) {
  for (const KeyName& key : kKeyNames)
    if (SameName(key.name, name)) return &key;
  return nullptr;
}

}  // namespace pc::host
