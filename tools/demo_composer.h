#pragma once
// Composes the project's demo module (data/DEMO.MOD): every sample is
// synthesised from waveforms and noise, every pattern is written as note
// text in demo_composer.cpp. The result is the same byte for byte on every
// run, so the committed file can be checked against it.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace demo {

struct NoteCell {
  uint8_t sample = 0;   // 0 = none, 1..31
  uint16_t period = 0;  // 0 = no note
  uint8_t effect = 0;   // 0..15
  uint8_t param = 0;
  bool operator==(const NoteCell&) const = default;
};

// One channel of one 16-row measure.
using Measure = std::array<NoteCell, 16>;

// Reads one measure of note text. Each non-blank line is
//   ROW[-LAST] NOTE SAMPLE EFFECT
// ROW is 00..15 (decimal); NOTE is like "C-2", "F#1" (octaves 1..3) or "...";
// SAMPLE is 01..31 (decimal) or ".."; EFFECT is three hex digits, command and
// parameter, or "...". With "-LAST" the effect alone is repeated on the rows
// after ROW up to LAST, as continuous effects must be written on every row.
// Text after ';' is a comment. Throws std::invalid_argument on any fault.
Measure ParseMeasure(std::string_view text);

// The Amiga period of a note name such as "A-2"; throws on a bad name.
uint16_t NotePeriod(std::string_view name);

// The complete module file.
std::vector<uint8_t> ComposeDemoModule();

}  // namespace demo
