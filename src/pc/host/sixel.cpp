// Sixel: the picture as DEC's six-row bands. Each band gives, colour by
// colour, a character per column whose six bits say which of the band's rows
// are that colour; runs of one character are sent as a count. Pixels a band
// leaves at 0 stay as they were (P2 = 1), so the last band of an image whose
// height is no multiple of six touches no row below it.
#include <algorithm>
#include <array>

#include "pc/host/pixels.h"
#include "pc/host/window.h"

namespace pc::host {
namespace {

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// DCS with square pixels and the image's size, then the 16 colour registers
// (sixel gives a colour's components in percent).
void AppendHeader(std::string& out, const Palette16& colours, int width, int height) {
  out += "\x1bP9;1;0q\"1;1;";
  AppendNumber(out, width);
  out += ';';
  AppendNumber(out, height);
  for (int c = 0; c < 16; ++c) {
    out += '#';
    AppendNumber(out, c);
    out += ";2";
    for (int k = 0; k < 3; ++k) {
      out += ';';
      AppendNumber(out, (colours[c][k] * 100 + 127) / 255);
    }
  }
}

void AppendRun(std::string& out, char sixel, int count) {
  if (count >= 4) {
    out += '!';
    AppendNumber(out, count);
    out += sixel;
  } else {
    out.append(static_cast<size_t>(count), sixel);
  }
}

bool Valid(const std::vector<uint8_t>& pixels, int scale, int top, int end) {
  return scale >= 1 && pixels.size() >= size_t{kPictureWidth} * kPictureHeight && top >= 0 && top < end &&
         end <= kPictureHeight * scale;
}

}  // namespace

std::string EncodeSixel(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top, int end) {
  std::string out;
  if (!Valid(pixels, scale, top, end)) return out;
  AppendHeader(out, colours, kPictureWidth * scale, end - top);
  // Per band, each colour's sixel of every picture column: a picture column
  // is `scale` terminal columns of the same sixel, so runs are counted in
  // picture columns and sent times the scale.
  static thread_local std::array<std::array<uint8_t, kPictureWidth>, 16> masks;
  for (int band = top; band < end; band += 6) {
    for (auto& m : masks) m.fill(0);
    uint16_t used = 0;
    const int rows = std::min(6, end - band);
    for (int k = 0; k < rows; ++k) {
      const uint8_t* line = &pixels[static_cast<size_t>((band + k) / scale) * kPictureWidth];
      const uint8_t bit = static_cast<uint8_t>(1 << k);
      for (int x = 0; x < kPictureWidth; ++x) {
        const int c = line[x] & 15;
        masks[c][x] |= bit;
        used |= static_cast<uint16_t>(1 << c);
      }
    }
    bool first = true;
    for (int c = 0; c < 16; ++c) {
      if (!(used & (1 << c))) continue;
      if (!first) out += '$';
      first = false;
      out += '#';
      AppendNumber(out, c);
      const std::array<uint8_t, kPictureWidth>& m = masks[c];
      int last = kPictureWidth - 1;
      while (m[last] == 0) --last;  // a used colour has a set bit somewhere
      for (int x = 0; x <= last;) {
        int run = 1;
        while (x + run <= last && m[x + run] == m[x]) ++run;
        AppendRun(out, static_cast<char>(63 + m[x]), run * scale);
        x += run;
      }
    }
    if (band + 6 < end) out += '-';
  }
  out += "\x1b\\";
  return out;
}

std::string EncodeSixelPlain(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top,
                             int end) {
  std::string out;
  if (!Valid(pixels, scale, top, end)) return out;
  const int width = kPictureWidth * scale;
  AppendHeader(out, colours, width, end - top);
  auto colourAt = [&](int x, int y) { return pixels[static_cast<size_t>(y / scale) * kPictureWidth + x / scale] & 15; };
  for (int band = top; band < end; band += 6) {
    bool first = true;
    for (int c = 0; c < 16; ++c) {
      std::string line;
      for (int x = 0; x < width; ++x) {
        int bits = 0;
        for (int k = 0; k < 6 && band + k < end; ++k)
          if (colourAt(x, band + k) == c) bits |= 1 << k;
        line += static_cast<char>(63 + bits);
      }
      while (!line.empty() && line.back() == '?') line.pop_back();
      if (line.empty()) continue;
      if (!first) out += '$';
      first = false;
      out += '#' + std::to_string(c);
      for (size_t i = 0; i < line.size();) {
        size_t j = i;
        while (j < line.size() && line[j] == line[i]) ++j;
        const size_t n = j - i;
        out += n >= 4 ? "!" + std::to_string(n) + line[i] : std::string(n, line[i]);
        i = j;
      }
    }
    if (band + 6 < end) out += '-';
  }
  out += "\x1b\\";
  return out;
}

std::vector<std::pair<int, int>> SixelSpans(const std::vector<int>& cellRows, const PixelLayout& layout) {
  std::vector<std::pair<int, int>> spans;
  if (!layout.fits || layout.cellHeight < 1) return spans;
  const int cellPixels = 8 * layout.scale, ch = layout.cellHeight;
  for (int row : cellRows) {
    if (row < 0 || row >= 50) continue;
    const int y0 = layout.y + row * cellPixels, y1 = y0 + cellPixels;
    const int first = y0 / ch, end = (y1 + ch - 1) / ch;
    if (!spans.empty() && first <= spans.back().second)
      spans.back().second = std::max(spans.back().second, end);
    else
      spans.push_back({first, end});
  }
  return spans;
}

}  // namespace pc::host
