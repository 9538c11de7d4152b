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

// DCS with square pixels and the image's size, then the registers of the
// colours it uses (sixel gives a colour's components in percent).
void AppendHeader(std::string& out, const Palette16& colours, uint16_t used, int width, int height) {
  out += "\x1bP9;1;0q\"1;1;";
  AppendNumber(out, width);
  out += ';';
  AppendNumber(out, height);
  for (int c = 0; c < 16; ++c) {
    if (!(used & (1 << c))) continue;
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

bool Valid(const std::vector<uint8_t>& pixels, int scale, int top, int end, int left, int right) {
  return scale >= 1 && scale <= 64 && pixels.size() >= size_t{kPictureWidth} * kPictureHeight && top >= 0 &&
         top < end && end <= kPictureHeight * scale && left >= 0 && left < right && right <= kPictureWidth * scale;
}

}  // namespace

std::string EncodeSixel(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top, int end,
                        int left, int right) {
  std::string out;
  if (right < 0) right = kPictureWidth * scale;
  if (!Valid(pixels, scale, top, end, left, right)) return out;
  // The picture's columns the image covers, and how many of the image's
  // columns each is (the first and the last may be cut).
  const int first = left / scale, last = (right - 1) / scale, n = last - first + 1;
  std::array<int, kPictureWidth> widths;
  for (int i = 0; i < n; ++i)
    widths[i] = std::min(right, (first + i + 1) * scale) - std::max(left, (first + i) * scale);
  uint16_t used = 0;
  for (int y = top / scale; y <= (end - 1) / scale; ++y) {
    const uint8_t* line = &pixels[static_cast<size_t>(y) * kPictureWidth + first];
    for (int i = 0; i < n; ++i) used |= static_cast<uint16_t>(1 << (line[i] & 15));
  }
  AppendHeader(out, colours, used, right - left, end - top);
  // Per band, each colour's sixel of every picture column; runs are counted
  // in picture columns and sent as the image columns they cover.
  std::vector<std::array<uint8_t, kPictureWidth>> masks(16);
  for (int band = top; band < end; band += 6) {
    uint16_t inBand = 0;
    for (int c = 0; c < 16; ++c)
      if (used & (1 << c)) std::fill_n(masks[c].begin(), n, 0);
    const int rows = std::min(6, end - band);
    for (int k = 0; k < rows; ++k) {
      const uint8_t* line = &pixels[static_cast<size_t>((band + k) / scale) * kPictureWidth + first];
      const uint8_t bit = static_cast<uint8_t>(1 << k);
      for (int i = 0; i < n; ++i) {
        const int c = line[i] & 15;
        masks[c][i] |= bit;
        inBand |= static_cast<uint16_t>(1 << c);
      }
    }
    bool firstColour = true;
    for (int c = 0; c < 16; ++c) {
      if (!(inBand & (1 << c))) continue;
      if (!firstColour) out += '$';
      firstColour = false;
      out += '#';
      AppendNumber(out, c);
      const std::array<uint8_t, kPictureWidth>& m = masks[c];
      int stop = n - 1;
      while (m[stop] == 0) --stop;  // a colour in the band has a set bit somewhere
      for (int i = 0; i <= stop;) {
        int width = 0, j = i;
        while (j <= stop && m[j] == m[i]) width += widths[j++];
        AppendRun(out, static_cast<char>(63 + m[i]), width);
        i = j;
      }
    }
    if (band + 6 < end) out += '-';
  }
  out += "\x1b\\";
  return out;
}

std::string EncodeSixelPlain(const std::vector<uint8_t>& pixels, const Palette16& colours, int scale, int top, int end,
                             int left, int right) {
  std::string out;
  if (right < 0) right = kPictureWidth * scale;
  if (!Valid(pixels, scale, top, end, left, right)) return out;
  auto colourAt = [&](int x, int y) { return pixels[static_cast<size_t>(y / scale) * kPictureWidth + x / scale] & 15; };
  uint16_t used = 0;
  for (int y = top; y < end; ++y)
    for (int x = left; x < right; ++x) used |= static_cast<uint16_t>(1 << colourAt(x, y));
  AppendHeader(out, colours, used, right - left, end - top);
  for (int band = top; band < end; band += 6) {
    bool first = true;
    for (int c = 0; c < 16; ++c) {
      std::string line;
      for (int x = left; x < right; ++x) {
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
        const size_t count = j - i;
        out += count >= 4 ? "!" + std::to_string(count) + line[i] : std::string(count, line[i]);
        i = j;
      }
    }
    if (band + 6 < end) out += '-';
  }
  out += "\x1b\\";
  return out;
}

std::vector<SixelSpan> SixelSpans(const std::vector<Rect>& parts, const PixelLayout& layout) {
  std::vector<SixelSpan> spans;
  if (!layout.fits || layout.cellHeight < 1 || layout.cellWidth < 1) return spans;
  const int s = layout.scale, ch = layout.cellHeight, cw = layout.cellWidth;
  for (const Rect& part : parts) {
    if (part.w <= 0 || part.h <= 0) continue;
    const int y0 = layout.y + part.y * s, y1 = y0 + part.h * s;
    const int x0 = layout.x + part.x * s, x1 = x0 + part.w * s;
    SixelSpan span{y0 / ch, (y1 + ch - 1) / ch, x0 / cw, (x1 + cw - 1) / cw};
    // Into a span it shares terminal rows and columns with (images that
    // overlap would each draw the same current pixels there: merging only
    // saves sending them twice).
    bool merged = false;
    for (SixelSpan& b : spans) {
      if (span.first < b.end && b.first < span.end && span.left <= b.right && b.left <= span.right) {
        b = {std::min(b.first, span.first), std::max(b.end, span.end), std::min(b.left, span.left),
             std::max(b.right, span.right)};
        merged = true;
        break;
      }
    }
    if (!merged) spans.push_back(span);
  }
  return spans;
}

}  // namespace pc::host
