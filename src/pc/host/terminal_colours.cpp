// The colours of the terminal presentation: how many the terminal has, and
// the nearest it has to each of the screen's.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// Decimal digits appended without a string of their own.
void AppendInt(std::string& out, int value) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(n));
}

void AppendRgb(std::string& out, const Rgb& rgb) {
  AppendInt(out, rgb[0]);
  out += ';';
  AppendInt(out, rgb[1]);
  out += ';';
  AppendInt(out, rgb[2]);
}

void AppendDirect(std::string& out, const Rgb& fg, const Rgb& bg) {
  out += "\x1b[38;2;";
  AppendRgb(out, fg);
  out += ";48;2;";
  AppendRgb(out, bg);
  out += 'm';
}

// Colours are compared in CIE L*a*b*, where distance follows what the eye
// sees (in plain RGB a dark plum is nearer brown than black), with lightness
// weighed half as much again: text on a dark screen stays legible when light
// and dark stay apart, and a dark background stays dark.
struct Lab {
  double l, a, b;
};

Lab ToLab(const Rgb& rgb) {
  double linear[3];
  for (int i = 0; i < 3; ++i) {
    const double c = rgb[i] / 255.0;
    linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double x = (0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2]) / 0.95047;
  const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  const double z = (0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2]) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

double Distance(const Lab& p, const Lab& q) {
  return 2.25 * (p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
}

Rgb Xterm256(int index) {
  if (index >= 232) {
    const uint8_t grey = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int cube = index - 16;
  return {kLevels[cube / 36], kLevels[cube / 6 % 6], kLevels[cube % 6]};
}

}  // namespace

std::string ColourSequence(ColourDepth depth, const Rgb& fg, const Rgb& bg) {
  std::string out;
  AppendColourSequence(out, depth, fg, bg);
  return out;
}

void AppendColourSequence(std::string& out, ColourDepth depth, const Rgb& fg, const Rgb& bg) {
  switch (depth) {
    case ColourDepth::Direct: AppendDirect(out, fg, bg); break;
    case ColourDepth::Indexed256: {
      const int b = Nearest256(bg);
      out += "\x1b[38;5;";
      AppendInt(out, Nearest256(fg, fg == bg ? -1 : b));
      out += ";48;5;";
      AppendInt(out, b);
      out += 'm';
      break;
    }
    case ColourDepth::Sixteen: {
      const int b = NearestStandard(bg, 16);
      const int f = NearestStandard(fg, 16, fg == bg ? -1 : b);
      out += "\x1b[";
      AppendInt(out, f < 8 ? 30 + f : 90 + f - 8);
      out += ';';
      AppendInt(out, b < 8 ? 40 + b : 100 + b - 8);
      out += 'm';
      break;
    }
    case ColourDepth::Eight:
    case ColourDepth::EightBright: {
      // Only the foreground can be bright, and only through bold; the
      // attributes are reset each time so bold never lingers.
      const int b = NearestStandard(bg, 8);
      const int f = NearestStandard(fg, depth == ColourDepth::EightBright ? 16 : 8, fg == bg ? -1 : b);
      out += "\x1b[0;";
      if (f >= 8) out += "1;";
      AppendInt(out, 30 + f % 8);
      out += ';';
      AppendInt(out, 40 + b);
      out += 'm';
      break;
    }
    default: break;
  }
}

ColourDepth ChooseColourDepth(const TerminalDescription& terminal) {
  // dumb says it can do nothing but print; its users mean it.
  if (terminal.term == "dumb" || terminal.term.rfind("dumb-", 0) == 0) return ColourDepth::None;
  // NO_COLOR: the user wants no colour from any program.
  if (terminal.noColour) return ColourDepth::None;
  std::string colourTerm = terminal.colourTerm;
  for (char& c : colourTerm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Inside GNU screen, COLORTERM is the outer terminal's, inherited: screen
  // itself shows 24-bit codes as garbage (screen 4), so its own entry
  // decides.
  if (!terminal.insideScreen && (colourTerm == "truecolor" || colourTerm == "24bit")) return ColourDepth::Direct;
  // A terminal with no terminfo entry (or no TERM) gets the eight ANSI
  // colours without bold: the one set nearly every terminal understands, and
  // one it ignores harmlessly if it does not.
  if (!terminal.found) return ColourDepth::Eight;
  if (terminal.direct || terminal.colours >= (1 << 24)) return ColourDepth::Direct;
  if (terminal.colours >= 256) return ColourDepth::Indexed256;
  if (terminal.colours >= 16) return ColourDepth::Sixteen;
  // Eight colours, or none given (vt100 and its kin, which the emulators in
  // use show in colour anyway).
  return terminal.bold ? ColourDepth::EightBright : ColourDepth::Eight;
}

Rgb Standard(int index) {
  if (index == 3) return {0xAA, 0x55, 0x00};  // VGA's brown, not a dark yellow
  const uint8_t on = index < 8 ? 0xAA : 0xFF, off = index < 8 ? 0x00 : 0x55;
  return {(index & 1) ? on : off, (index & 2) ? on : off, (index & 4) ? on : off};
}

int NearestStandard(const Rgb& rgb, int count, int not_) {
  static const std::array<Lab, 16> kStandard = [] {
    std::array<Lab, 16> t{};
    for (int i = 0; i < 16; ++i) t[i] = ToLab(Standard(i));
    return t;
  }();
  const Lab lab = ToLab(rgb);
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < std::min(count, 16); ++i) {
    if (i == not_) continue;
    const double d = Distance(lab, kStandard[i]);
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

int Nearest256(const Rgb& rgb, int not_) {
  static const std::array<Lab, 256> kXterm = [] {
    std::array<Lab, 256> t{};
    for (int i = 16; i < 256; ++i) t[i] = ToLab(Xterm256(i));
    return t;
  }();
  const Lab lab = ToLab(rgb);
  int best = -1;
  double bestDistance = 0;
  for (int i = 16; i < 256; ++i) {
    if (i == not_) continue;
    const double d = Distance(lab, kXterm[i]);
    if (best < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

}  // namespace pc::host
