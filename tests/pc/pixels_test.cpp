// The terminal's pixels without a terminal: the sixel and kitty encoders
// against their plain twins and decoded back into the picture, the answers
// to the start-up questions (a pty that answers, one that never does, one
// that answers late), the choice of protocol and place, and the parts of the
// picture an update sends. The real terminals (xterm as a VT340, kitty) are
// run under Xvfb by tests/e2e/pixels_xvfb.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/keyboard.h"
#include "pc/host/pixels.h"
#include "pc/host/window.h"

namespace {

using namespace pc::host;

constexpr int kW = kPictureWidth, kH = kPictureHeight;

// Pictures with large runs (as the screen's) and single pixels, all 16 colours.
std::vector<uint8_t> Picture(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> p(size_t{kW} * kH);
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = (random() % 4 == 0) ? static_cast<uint8_t>(random() % 16) : (i ? p[i - 1] : 0);
  return p;
}

pc::Palette16 Colours(uint32_t seed) {
  std::mt19937 random(seed);
  pc::Palette16 c{};
  for (auto& rgb : c)
    for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
  c[0] = {0, 0, 0};
  c[15] = {255, 255, 255};
  return c;
}

// A sixel decoder for what this encoder sends: the header's size, the colour
// registers (percent) and the bands; pixels no band sets stay -1.
struct Sixel {
  int width = 0, height = 0;
  std::vector<int> pixels;  // colour register numbers
  int registers[256][3];
  bool defined[256] = {};
  bool ok = false;
};

Sixel DecodeSixel(const std::string& s) {
  Sixel d;
  if (s.rfind("\x1bP9;1;0q\"1;1;", 0) != 0 || s.size() < 2 || s.substr(s.size() - 2) != "\x1b\\") return d;
  size_t i = std::strlen("\x1bP9;1;0q\"1;1;");
  auto number = [&] {
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    return v;
  };
  d.width = number();
  if (s[i++] != ';') return d;
  d.height = number();
  d.pixels.assign(static_cast<size_t>(d.width) * d.height, -1);
  int colour = 0, x = 0, band = 0;
  const size_t end = s.size() - 2;
  while (i < end) {
    const char c = s[i];
    if (c == '#') {
      ++i;
      colour = number();
      if (i < end && s[i] == ';') {
        ++i;
        if (number() != 2) return d;
        for (int k = 0; k < 3; ++k) {
          if (s[i++] != ';') return d;
          d.registers[colour][k] = number();
        }
        d.defined[colour] = true;
      }
    } else if (c == '$') {
      x = 0;
      ++i;
    } else if (c == '-') {
      x = 0;
      band += 6;
      ++i;
    } else {
      int count = 1;
      if (c == '!') {
        ++i;
        count = number();
      }
      const int bits = s[i++] - 63;
      if (bits < 0 || bits > 63) return d;
      for (int n = 0; n < count; ++n, ++x)
        for (int k = 0; k < 6; ++k)
          if (bits & (1 << k)) {
            if (x >= d.width || band + k >= d.height) return d;  // a pixel outside the image
            d.pixels[static_cast<size_t>(band + k) * d.width + x] = colour;
          }
    }
  }
  d.ok = true;
  return d;
}

TEST(Sixel, TheFastEncoderGivesItsPlainTwinsBytesAndTheBandsDecodeToThePicture) {
  struct Case {
    uint32_t seed;
    int scale, top, end, left, right;
  } cases[] = {
      {1, 1, 0, 400, 0, 640},                              // the whole picture
      {2, 1, 13, 26, 0, 640},                              // a terminal row of 13 pixels: bands cut mid-way
      {3, 2, 0, 800, 0, 1280},  {4, 2, 795, 800, 3, 9},    // columns cut inside a picture pixel
      {5, 3, 17, 19, 1, 1919},  {6, 1, 0, 1, 0, 640},      // one line
      {7, 1, 100, 113, 36, 48}, {8, 2, 5, 6, 1279, 1280},  // one pixel
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> pixels = Picture(c.seed);
    const pc::Palette16 colours = Colours(c.seed);
    const std::string fast = EncodeSixel(pixels, colours, c.scale, c.top, c.end, c.left, c.right);
    EXPECT_EQ(fast, EncodeSixelPlain(pixels, colours, c.scale, c.top, c.end, c.left, c.right)) << c.seed;
    const Sixel d = DecodeSixel(fast);
    ASSERT_TRUE(d.ok) << c.seed;
    ASSERT_EQ(d.width, c.right - c.left);
    ASSERT_EQ(d.height, c.end - c.top);
    int wrong = 0;
    bool used[16] = {};
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        const int want = pixels[static_cast<size_t>((c.top + y) / c.scale) * kW + (c.left + x) / c.scale];
        used[want] = true;
        if (d.pixels[static_cast<size_t>(y) * d.width + x] != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.seed;
    // The registers of the colours used, and only those, in percent.
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(d.defined[k], used[k]) << c.seed << " colour " << k;
      if (!used[k]) continue;
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(d.registers[k][j] * 255 / 100.0, colours[k][j], 1.3) << k;
    }
  }
  // The full width by default.
  const std::vector<uint8_t> pixels = Picture(9);
  EXPECT_EQ(EncodeSixel(pixels, Colours(9), 2, 0, 12), EncodeSixel(pixels, Colours(9), 2, 0, 12, 0, 1280));
}

TEST(Sixel, ACallOutsideThePictureGivesNothing) {
  const std::vector<uint8_t> pixels = Picture(7);
  const pc::Palette16 colours = Colours(7);
  EXPECT_EQ(EncodeSixel(pixels, colours, 1, 0, 401), "");
  EXPECT_EQ(EncodeSixel(pixels, colours, 1, 5, 5), "");
  EXPECT_EQ(EncodeSixel(pixels, colours, 0, 0, 10), "");
  EXPECT_EQ(EncodeSixel(std::vector<uint8_t>(10), colours, 1, 0, 10), "");
  EXPECT_EQ(EncodeSixel(pixels, colours, 1, 0, 10, 5, 5), "");
  EXPECT_EQ(EncodeSixel(pixels, colours, 1, 0, 10, 0, 641), "");
  EXPECT_EQ(EncodeSixel(pixels, colours, 1, 0, 10, -1, 10), "");
}

std::string Decode64(const std::string& text) {
  std::string out;
  int bits = 0, have = 0;
  for (char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (c == '=' || !at || !c) break;
    bits = (bits << 6) | static_cast<int>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 255);
    }
  }
  return out;
}

TEST(Kitty, Base64AsTheStandardSaysAndAsItsTwin) {
  const uint8_t man[] = {'M', 'a', 'n'};
  EXPECT_EQ(Base64(man, 3), "TWFu");
  EXPECT_EQ(Base64(man, 2), "TWE=");
  EXPECT_EQ(Base64(man, 1), "TQ==");
  EXPECT_EQ(Base64(man, 0), "");
  std::mt19937 random(3);
  for (size_t size = 0; size < 40; ++size) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    EXPECT_EQ(Base64(data.data(), size), Base64Plain(data.data(), size)) << size;
  }
}

// The commands' chunks: the keys on the first, m=1 on all but the last, at
// most 4096 characters each, a multiple of four but the last, and the
// payload whole once they are put together.
TEST(Kitty, CommandsAreChunkedAsTheProtocolSaysAndAsTheirTwin) {
  std::mt19937 random(5);
  for (size_t size : {size_t{0}, size_t{1}, size_t{3071}, size_t{3072}, size_t{3073}, size_t{6144}, size_t{10000}}) {
    std::vector<uint8_t> payload(size);
    for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
    const std::string bytes = KittyCommand("a=T,f=100,i=7", payload);
    EXPECT_EQ(bytes, KittyCommandPlain("a=T,f=100,i=7", payload)) << size;
    std::vector<std::string> chunks;
    for (size_t at = 0; at < bytes.size();) {
      ASSERT_EQ(bytes.compare(at, 3, "\x1b_G"), 0);
      const size_t end = bytes.find("\x1b\\", at);
      ASSERT_NE(end, std::string::npos);
      chunks.push_back(bytes.substr(at + 3, end - at - 3));
      at = end + 2;
    }
    const size_t expected = size == 0 ? 1 : (size + 3071) / 3072;
    ASSERT_EQ(chunks.size(), expected) << size;
    std::string joined;
    for (size_t n = 0; n < chunks.size(); ++n) {
      const std::string keys = chunks[n].substr(0, chunks[n].find(';'));
      const std::string data = chunks[n].substr(chunks[n].find(';') + 1);
      if (n == 0) {
        EXPECT_EQ(keys.rfind("a=T,f=100,i=7", 0), 0u) << keys;
      }
      if (chunks.size() > 1) {
        EXPECT_NE(keys.find(n + 1 < chunks.size() ? "m=1" : "m=0"), std::string::npos) << keys;
      }
      if (n > 0) {
        EXPECT_EQ(keys.find("a="), std::string::npos) << keys;
      }
      EXPECT_LE(data.size(), 4096u);
      if (n + 1 < chunks.size()) {
        EXPECT_EQ(data.size(), 4096u);
      }
      joined += data;
    }
    EXPECT_EQ(Decode64(joined), std::string(payload.begin(), payload.end())) << size;
  }
}

TEST(TerminalAnswers, ReadFromWhatCameBack) {
  struct Case {
    const char* bytes;
    bool answered, kitty, sixel;
    int cellWidth, cellHeight, sixelWidth = 0, sixelHeight = 0;
  } cases[] = {
      // kitty: the image query, the cell size, its attributes
      {"\x1b_Gi=31;OK\x1b\\\x1b[6;19;8t\x1b[?62;c", true, true, false, 8, 19},
      // xterm as a VT340: no size answer, sixel among the attributes
      {"\x1b[?63;1;2;4;6;9;15;16;22;28c", true, false, true, 0, 0},
      {"\x1b[?2;0;1000;1000S\x1b[?63;4c", true, false, true, 0, 0, 1000, 1000},
      {"\x1b[?2;3;0;0S\x1b[?63;4c", true, false, true, 0, 0, 0, 0},  // failed: no figure
      {"\x1b[?64;14;44c", true, false, false, 0, 0},                 // 14 is not 4
      {"\x1b[?1;2c", true, false, false, 0, 0},                      // an old VT100
      {"\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[?62c", true, false, false, 0, 0},
      {"\x1b_Gi=32;OK\x1b\\\x1b[?62c", true, false, false, 0, 0},  // not our id
      {"\x1b_Gi=31;OK\x1b\\", false, false, false, 0, 0},          // the attributes never came
      {"\x1b[?63;4", false, false, false, 0, 0},                   // cut short
      {"\x1b[6;99999;8t\x1b[?4c", true, false, true, 0, 0},        // a size nobody has
      {"garbage\x1b\x1b[\x01\x1b[?62;4c", true, false, true, 0, 0},
      {"", false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    const TerminalAnswers a = ParseTerminalAnswers(c.bytes);
    EXPECT_EQ(a.answered, c.answered) << c.bytes;
    EXPECT_EQ(a.kitty, c.kitty) << c.bytes;
    EXPECT_EQ(a.sixel, c.sixel) << c.bytes;
    EXPECT_EQ(a.cellWidth, c.cellWidth) << c.bytes;
    EXPECT_EQ(a.cellHeight, c.cellHeight) << c.bytes;
    EXPECT_EQ(a.sixelWidth, c.sixelWidth) << c.bytes;
    EXPECT_EQ(a.sixelHeight, c.sixelHeight) << c.bytes;
  }
}

TEST(TerminalAnswers, TheProtocolFollowsTheAnswersTheMultiplexerAndTheSetting) {
  TerminalAnswers kitty, sixel, plain, none;
  kitty.answered = kitty.kitty = kitty.sixel = true;
  sixel.answered = sixel.sixel = true;
  plain.answered = true;
  struct Case {
    TerminalAnswers answers;
    PixelsWanted wanted;
    const char* term;
    bool multiplexer;
    PixelProtocol got;
  } cases[] = {
      {kitty, PixelsWanted::Ask, "xterm-kitty", false, PixelProtocol::Kitty},
      {sixel, PixelsWanted::Ask, "xterm", false, PixelProtocol::Sixel},
      {plain, PixelsWanted::Ask, "xterm", false, PixelProtocol::None},
      {none, PixelsWanted::Ask, "xterm", false, PixelProtocol::None},
      {sixel, PixelsWanted::Ask, "tmux-256color", false, PixelProtocol::None},
      {sixel, PixelsWanted::Ask, "screen.xterm-256color", false, PixelProtocol::None},
      {kitty, PixelsWanted::Ask, "xterm-kitty", true, PixelProtocol::None},
      {none, PixelsWanted::Force, "tmux-256color", true, PixelProtocol::Sixel},
      {kitty, PixelsWanted::Force, "xterm", false, PixelProtocol::Kitty},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChoosePixelProtocol(c.answers, c.wanted, c.term, c.multiplexer), c.got) << c.term;
}

TEST(PixelLayout, TheLargestWholeScaleCentredAndTheCellsWhenTooSmall) {
  struct Case {
    PixelProtocol protocol;
    int columns, rows, cw, ch;
    bool fits;
    int scale, x, y;
    int largestWidth = 0, largestHeight = 0;
  } cases[] = {
      // xterm 120x40 of 6x13: 720x520, sixel keeps the last row: 507 high
      {PixelProtocol::Sixel, 120, 40, 6, 13, true, 1, 6 * 6, 13 * 4},
      {PixelProtocol::Kitty, 125, 53, 8, 19, true, 1, 180, 303},
      {PixelProtocol::Kitty, 160, 43, 8, 19, true, 2, 0, 8},             // 1280x817
      {PixelProtocol::Sixel, 160, 43, 8, 19, true, 1, 40 * 8, 10 * 19},  // 42 rows of 19 are 798 < 800
      // xterm's largest sixel image (1000x1000) keeps 1494x1131 at scale 1.
      {PixelProtocol::Sixel, 249, 88, 6, 13, true, 2, 17 * 6, 12 * 13},
      {PixelProtocol::Sixel, 249, 88, 6, 13, true, 1, 71 * 6, 28 * 13, 1000, 1000},
      {PixelProtocol::Sixel, 249, 88, 6, 13, false, 1, 0, 0, 600, 1000},
      {PixelProtocol::Kitty, 80, 21, 8, 19, false, 1, 0, 0},  // 640x399
      {PixelProtocol::Sixel, 80, 24, 8, 17, false, 1, 0, 0},  // 408, less a row
      {PixelProtocol::Kitty, 200, 60, 0, 0, false, 1, 0, 0},  // no pixel size known
      {PixelProtocol::None, 200, 60, 8, 16, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const PixelLayout l = ChoosePixelLayout(c.protocol, c.columns, c.rows, c.cw, c.ch, c.largestWidth, c.largestHeight);
    EXPECT_EQ(l.fits, c.fits) << c.columns << "x" << c.rows;
    if (!c.fits) continue;
    EXPECT_EQ(l.scale, c.scale) << c.columns << "x" << c.rows;
    EXPECT_EQ(l.x, c.x) << c.columns << "x" << c.rows;
    EXPECT_EQ(l.y, c.y) << c.columns << "x" << c.rows;
    EXPECT_LE(l.x + kW * l.scale, c.columns * c.cw);
    EXPECT_LE(l.y + kH * l.scale, (c.rows - (c.protocol == PixelProtocol::Sixel)) * c.ch);
  }
}

// ---- The parts an update sends ----------------------------------------------

struct Command {
  std::string keys;
  std::string payload;
  int row = -1, column = -1;  // the cursor move before it
};

// The kitty commands of an update, their chunks joined, with the cell each was
// placed at.
std::vector<Command> KittyCommands(const std::string& bytes) {
  std::vector<Command> out;
  int row = -1, column = -1;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.compare(at, 2, "\x1b[") == 0) {
      const size_t end = bytes.find('H', at);
      std::sscanf(bytes.c_str() + at + 2, "%d;%d", &row, &column);
      at = end + 1;
      continue;
    }
    EXPECT_EQ(bytes.compare(at, 3, "\x1b_G"), 0) << at;
    const size_t end = bytes.find("\x1b\\", at);
    const std::string body = bytes.substr(at + 3, end - at - 3);
    const std::string keys = body.substr(0, body.find(';'));
    const std::string data = body.find(';') == std::string::npos ? "" : body.substr(body.find(';') + 1);
    if (keys.rfind("m=", 0) == 0 && !out.empty())
      out.back().payload += data;
    else
      out.push_back({keys, data, row - 1, column - 1});
    at = end + 2;
  }
  for (Command& c : out) c.payload = Decode64(c.payload);
  return out;
}

// The colour numbers of a 4-bit indexed PNG.
std::vector<uint8_t> PngPixels(const std::string& png, int& width, int& height) {
  std::string idat;
  for (size_t pos = 8; pos + 8 <= png.size();) {
    const auto u32 = [&](size_t at) {
      return (uint32_t{uint8_t(png[at])} << 24) | (uint32_t{uint8_t(png[at + 1])} << 16) |
             (uint32_t{uint8_t(png[at + 2])} << 8) | uint8_t(png[at + 3]);
    };
    const uint32_t n = u32(pos);
    const std::string kind = png.substr(pos + 4, 4);
    if (kind == "IHDR") {
      width = static_cast<int>(u32(pos + 8));
      height = static_cast<int>(u32(pos + 12));
    }
    if (kind == "IDAT") idat += png.substr(pos + 8, n);
    pos += 12 + n;
  }
  const size_t line = 1 + (static_cast<size_t>(width) + 1) / 2;
  std::vector<uint8_t> raw(line * height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return {};
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t b = raw[y * line + 1 + x / 2];
      out.push_back((x & 1) ? b & 15 : b >> 4);
    }
  return out;
}

std::string Key(const std::string& keys, const std::string& name) {
  for (size_t at = 0; at < keys.size();) {
    size_t end = keys.find(',', at);
    if (end == std::string::npos) end = keys.size();
    if (keys.compare(at, name.size() + 1, name + "=") == 0)
      return keys.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 1;
  }
  return "";
}

TEST(PixelUpdate, KittySendsTheChangedTilesByIdWhereTheyBelongAndTheWholePictureUnderThem) {
  const std::vector<uint8_t> pixels = Picture(11);
  const pc::Palette16 colours = Colours(11);
  pc::VideoFrame before{}, after{};
  after[2 * (80 * 3 + 25) + 1] = 0x1F;  // row 3, column 25: tile 2 of the row
  after[2 * (80 * 49 + 79)] = 'x';      // the last cell: the last tile
  const PixelLayout layout = ChoosePixelLayout(PixelProtocol::Kitty, 170, 45, 8, 19);  // scale 2
  ASSERT_TRUE(layout.fits);
  ASSERT_EQ(layout.scale, 2);
  EXPECT_EQ(ChangedTiles(before, after), (std::vector<int>{3 * kTilesPerRow + 2, 49 * kTilesPerRow + 7}));

  const std::vector<Command> update =
      KittyCommands(EncodePixelUpdate(PixelProtocol::Kitty, layout, pixels, colours, before, after, false));
  ASSERT_EQ(update.size(), 2u);
  const int tiles[] = {3 * kTilesPerRow + 2, 49 * kTilesPerRow + 7};
  for (int n = 0; n < 2; ++n) {
    const Command& c = update[n];
    EXPECT_EQ(Key(c.keys, "a"), "T");
    EXPECT_EQ(Key(c.keys, "i"), std::to_string(2 + tiles[n]));
    EXPECT_EQ(Key(c.keys, "q"), "2");
    EXPECT_EQ(Key(c.keys, "C"), "1");
    const int px = (tiles[n] % kTilesPerRow) * 80, py = (tiles[n] / kTilesPerRow) * 8;
    const int x = layout.x + 2 * px, y = layout.y + 2 * py;
    EXPECT_EQ(c.column, x / 8);
    EXPECT_EQ(c.row, y / 19);
    EXPECT_EQ(Key(c.keys, "X"), std::to_string(x % 8));
    EXPECT_EQ(Key(c.keys, "Y"), std::to_string(y % 19));
    int w = 0, h = 0;
    const std::vector<uint8_t> got = PngPixels(c.payload, w, h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 16);
    ASSERT_EQ(got.size(), size_t{160 * 16});
    int wrong = 0;
    for (int yy = 0; yy < 16; ++yy)
      for (int xx = 0; xx < 160; ++xx)
        if (got[yy * 160 + xx] != pixels[static_cast<size_t>(py + yy / 2) * kW + px + xx / 2]) ++wrong;
    EXPECT_EQ(wrong, 0);
  }
  // Nothing changed: nothing sent.
  EXPECT_EQ(EncodePixelUpdate(PixelProtocol::Kitty, layout, pixels, colours, after, after, false), "");

  const std::vector<Command> whole =
      KittyCommands(EncodePixelUpdate(PixelProtocol::Kitty, layout, pixels, colours, before, after, true));
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(Key(whole[0].keys, "a"), "d");  // the tiles go first
  EXPECT_EQ(Key(whole[0].keys, "z"), "1");
  EXPECT_EQ(Key(whole[1].keys, "i"), "1");
  EXPECT_EQ(Key(whole[1].keys, "z"), "0");
  int w = 0, h = 0;
  EXPECT_EQ(PngPixels(whole[1].payload, w, h).size(), size_t{1280 * 800});
}

TEST(PixelUpdate, SixelSendsTheTerminalRowsTheChangedCellRowsCross) {
  const std::vector<uint8_t> pixels = Picture(12);
  const pc::Palette16 colours = Colours(12);
  // xterm's 6x13 cells, scale 1: cell row 3 is pixels 24..31, terminal rows 1..2
  // of the picture's; row 4 (32..39) touches terminal row 2 as well.
  const PixelLayout layout = ChoosePixelLayout(PixelProtocol::Sixel, 120, 40, 6, 13);
  ASSERT_TRUE(layout.fits);
  // Cell row 3 from column 0 (pixels 36..43 of the terminal: its columns
  // 6..7), row 4 from column 10, two cells (116..131: columns 19..21): they
  // share terminal row 6 but no column, so two images; row 4 from column 1
  // (44..51: columns 7..8) shares both, so one.
  const std::vector<Rect> parts = {{0, 24, 8, 8}, {80, 32, 16, 8}};
  EXPECT_EQ(SixelSpans(parts, layout), (std::vector<SixelSpan>{{5, 7, 6, 8}, {6, 8, 19, 22}}));
  EXPECT_EQ(SixelSpans({parts[0], {8, 32, 8, 8}}, layout), (std::vector<SixelSpan>{{5, 8, 6, 9}}));
  EXPECT_EQ(SixelSpans({parts[0], {0, 320, 640, 8}}, layout), (std::vector<SixelSpan>{{5, 7, 6, 8}, {28, 30, 6, 113}}));
  {
    // Runs: cells with fewer than four unchanged between in one (0 and 4),
    // farther ones (9, 79) in runs of their own.
    pc::VideoFrame a{}, b{};
    for (int column : {0, 4, 9, 79}) b[2 * (80 * 7 + column)] = 1;
    b[2 * (80 * 8 + 40) + 1] = 7;
    EXPECT_EQ(ChangedRuns(a, b), (std::vector<Rect>{{0, 56, 40, 8}, {72, 56, 8, 8}, {632, 56, 8, 8}, {320, 64, 8, 8}}));
    EXPECT_EQ(ChangedRuns(b, b), std::vector<Rect>{});
  }
  pc::VideoFrame before{}, after{};
  after[2 * (80 * 3 + 0)] = 'a';
  const std::string bytes = EncodePixelUpdate(PixelProtocol::Sixel, layout, pixels, colours, before, after, false);
  // One image, at terminal row 5, column 6 (1-based 6, 7), of the picture's
  // rows 13..38 and columns 0..11.
  const std::string move = "\x1b[6;7H";
  ASSERT_EQ(bytes.rfind(move, 0), 0u) << bytes.substr(0, 20);
  EXPECT_EQ(bytes.substr(move.size()), EncodeSixel(pixels, colours, 1, 13, 39, 0, 12));
  EXPECT_EQ(EncodePixelUpdate(PixelProtocol::Sixel, layout, pixels, colours, after, after, false), "");
  // The whole picture: its rows from the first to the last, in one image.
  const std::string whole = EncodePixelUpdate(PixelProtocol::Sixel, layout, pixels, colours, before, after, true);
  EXPECT_EQ(whole, "\x1b[5;7H" + EncodeSixel(pixels, colours, 1, 0, 400));
}

// ---- Asking a terminal --------------------------------------------------------

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

// The terminal's side: reads the questions, waits, answers.
std::thread Answer(int master, std::string answer, int afterMs, std::string* heard) {
  return std::thread([=] {
    std::string got;
    char buffer[256];
    while (got.find("\x1b[c") == std::string::npos) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      got.append(buffer, static_cast<size_t>(n));
    }
    *heard = got;
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    if (!answer.empty()) (void)!::write(master, answer.data(), answer.size());
  });
}

TEST(AskTerminal, AnAnswerIsReadAtOnceNoAnswerOrALateOneGivesNoneWithinTheTimeOut) {
  struct Case {
    const char* answer;
    int afterMs;
    bool answered, sixel;
  } cases[] = {
      {"\x1b[?63;1;2;4;6c", 0, true, true},
      {"\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?62;c", 20, true, false},
      {"", 0, false, false},                               // a pty that never replies
      {"\x1b[?63;4c", kAskTimeoutMs + 300, false, false},  // too late
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    std::string heard;
    std::thread terminal = Answer(pty.master, c.answer, c.afterMs, &heard);
    const auto start = std::chrono::steady_clock::now();
    const TerminalAnswers a = AskTerminal(pty.slave, pty.slave, kAskTimeoutMs);
    const auto took = std::chrono::steady_clock::now() - start;
    terminal.join();
    EXPECT_EQ(heard, TerminalQuestions());
    EXPECT_EQ(a.answered, c.answered) << c.answer;
    EXPECT_EQ(a.sixel, c.sixel) << c.answer;
    // The time-out holds, with room for a loaded machine; an answer ends the wait.
    EXPECT_LT(took, std::chrono::milliseconds(kAskTimeoutMs + 400));
  }
}

// A late answer reaches the key reader: none of it is a key, and the keys
// around it still are.
TEST(AskTerminal, LateAnswersNeverBecomeKeys) {
  KeyDecoder decoder(std::vector<KeyDecoder::Sequence>{});
  std::vector<uint8_t> codes;
  const std::string input =
      std::string("a\x1b_Gi=31;OK\x1b\\b\x1b[6;19;8tc\x1b[?63;1;2;4c") + "d\x1b_Gi=31;ENOENT:no\x07" + "e";
  for (char ch : input) decoder.Feed(static_cast<uint8_t>(ch), codes);
  EXPECT_EQ(std::string(codes.begin(), codes.end()), "abcde");
  // One cut off by the Esc time-out swallows nothing after it.
  decoder.Feed(0x1b, codes);
  decoder.Feed('_', codes);
  decoder.Feed('G', codes);
  decoder.Timeout(codes);
  decoder.Feed('f', codes);
  EXPECT_EQ(std::string(codes.begin(), codes.end()), "abcdef");
}

}  // namespace
