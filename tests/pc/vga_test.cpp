// The stand-in VGA: DAC ports, attribute mapping, BIOS calls, the terminal
// mapping of video memory and the PNG snapshot.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "pc/host/png.h"
#include "pc/host/terminal.h"
#include "pc/private/vga.h"

TEST(VgaDac, PortsWriteAndReadSixBitComponents) {
  pc::VgaReset();
  pc::VgaPortOut(0x3C8, 20);
  for (uint8_t v : {54, 52, 14, 0xFF, 1, 2}) pc::VgaPortOut(0x3C9, v);  // runs on into entry 21
  EXPECT_EQ(pc::DacEntry(20).red, 54);
  EXPECT_EQ(pc::DacEntry(20).blue, 14);
  EXPECT_EQ(pc::DacEntry(21).red, 63);
  EXPECT_EQ(pc::DacEntry(21).blue, 2);
  pc::VgaPortOut(0x3C7, 20);
  EXPECT_EQ(pc::VgaPortIn(0x3C9), 54);
  EXPECT_EQ(pc::VgaPortIn(0x3C9), 52);
}

TEST(VgaDac, PowerOnAttributeMapping) {
  pc::VgaReset();
  const uint8_t dacOf[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pc::VgaColourToDac(static_cast<uint8_t>(i)), dacOf[i]);
  EXPECT_EQ(pc::DacEntry(20).red, 42);  // brown: the power-on colour 6
  EXPECT_EQ(pc::DacEntry(20).green, 21);
  EXPECT_EQ(pc::DacEntry(63).blue, 63);
}

TEST(VgaBios, ModesRowsFontAndCursor) {
  pc::VgaReset();
  EXPECT_EQ(pc::BiosGetMode(), 3);
  EXPECT_EQ(pc::BiosTextRows(), 25);
  uint8_t glyphs[2 * 8] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  pc::BiosLoadUserFont(glyphs, 8, 0, 254, 2);  // 255 and "256": only 254, 255 exist
  EXPECT_EQ(pc::BiosTextRows(), 50);
  EXPECT_EQ(pc::VgaGlyph(254)[7], 8);
  EXPECT_EQ(pc::VgaGlyph(255)[0], 9);
  pc::BiosSetCursorShape(0x20, 0);
  EXPECT_EQ(pc::VgaCursor().start, 0x20);
  pc::BiosSetMode(3);
  EXPECT_EQ(pc::BiosTextRows(), 25);
  EXPECT_EQ(pc::VgaCursor().start, 6);
  EXPECT_EQ(pc::VgaGlyph(254)[7], 0);
}

TEST(VgaTerminal, EveryCodeIsOnePrintableCharacter) {
  for (int code = 0; code < 256; ++code) {
    const std::string text = pc::host::CodeText(static_cast<uint8_t>(code));
    ASSERT_FALSE(text.empty()) << code;
    // One UTF-8 sequence, not C0, DEL or C1.
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(text.size(), length) << code;
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < text.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    EXPECT_GE(cp, 0x20u) << code;
    EXPECT_FALSE(cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) << code;
  }
}

// Strips the presenter's own sequences (ESC [ ... final byte) and checks that
// no control character is left.
static bool OnlyOwnSequences(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B) {
      if (i + 1 >= out.size() || out[i + 1] != '[') return false;
      i += 2;
      while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';' || out[i] == '?')) ++i;
      if (i >= out.size() || !std::strchr("HmJlh", out[i])) return false;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[i + 1]) < 0xA0)
      return false;  // a C1 control in UTF-8
  }
  return true;
}

TEST(VgaTerminal, HostileNamesNeverReachTheTerminalAsControls) {
  const std::string hostile[] = {"\x1b[2J\x1b[31mRED",
                                 "\x1b]0;title\x07",
                                 "\x9b"
                                 "6n",
                                 std::string("\0\x07\x08\x0a\x0d\x7f", 6),
                                 "\x1bP$q\x1b\\",
                                 "\xc2\x9b"};
  pc::VideoFrame frame{};
  int at = 0;
  for (int round = 0; round < 40; ++round)
    for (const std::string& name : hostile)
      for (char c : name) {
        frame[at] = static_cast<uint8_t>(c);
        frame[at + 1] = 0x07;
        at = (at + 2) % pc::kVideoBytes;
      }
  for (int code = 0; code < 256; ++code) frame[2 * code] = static_cast<uint8_t>(code);
  pc::host::TerminalShadow shadow;
  const std::string out = pc::host::RenderTerminalFrame(frame, pc::VgaColours(), shadow, 80, 50);
  EXPECT_TRUE(OnlyOwnSequences(out));
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
}

TEST(VgaTerminal, OnlyChangedCellsAreWritten) {
  pc::VideoFrame frame{};
  for (int i = 0; i < pc::kVideoBytes; i += 2) {
    frame[i] = ' ';
    frame[i + 1] = 2;
  }
  pc::host::TerminalShadow shadow;
  const auto colours = pc::VgaColours();
  EXPECT_GT(pc::host::RenderTerminalFrame(frame, colours, shadow, 80, 50).size(), 4000u);
  EXPECT_EQ(pc::host::RenderTerminalFrame(frame, colours, shadow, 80, 50), "");
  frame[2 * (80 * 47 + 38)] = 221;
  const std::string one = pc::host::RenderTerminalFrame(frame, colours, shadow, 80, 50);
  EXPECT_EQ(one.substr(0, 8), "\x1b[48;39H");
  EXPECT_NE(one.find("▌"), std::string::npos);
  EXPECT_LT(one.size(), 60u);
}

TEST(VgaTerminal, ASmallTerminalGetsAHintAndTheLowerPart) {
  pc::VideoFrame frame{};
  for (int i = 0; i < pc::kVideoBytes; i += 2) {
    frame[i] = 'a' + (i / 160) % 26;  // each row its own letter
    frame[i + 1] = 3;
  }
  pc::host::TerminalShadow shadow;
  const std::string out = pc::host::RenderTerminalFrame(frame, pc::VgaColours(), shadow, 40, 24);
  EXPECT_NE(out.find("Need 80x50; rows 28-50, cols 1-40 shown"), std::string::npos);
  EXPECT_TRUE(OnlyOwnSequences(out));
  // Row 2 of the terminal shows screen row 27 (50 - 23): letter 'b'.
  EXPECT_NE(out.find("\x1b[2;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[25;"), std::string::npos);  // nothing below the terminal
  EXPECT_EQ(out.find(";41H"), std::string::npos);      // nothing right of it
  EXPECT_EQ(pc::host::RenderTerminalFrame(frame, pc::VgaColours(), shadow, 40, 24), "");
}

TEST(VgaPng, EncodesA640x400PictureWithTheDacColours) {
  pc::VgaReset();
  uint8_t glyph[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  pc::BiosLoadUserFont(glyph, 8, 0, 221, 1);
  pc::VideoMemory()[0] = 221;
  pc::VideoMemory()[1] = 0x04;
  const std::vector<uint8_t> pixels = pc::VgaRenderPixels(pc::VideoMemory());
  ASSERT_EQ(pixels.size(), 640u * 400);
  EXPECT_EQ(pixels[0], 4);
  EXPECT_EQ(pixels[4], 0);
  EXPECT_EQ(pixels[7 * 640 + 3], 4);
  const std::vector<uint8_t> png = pc::host::EncodePng(640, 400, pixels, pc::VgaColours());
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(png[16 + 2], 640 >> 8);
  EXPECT_EQ(png[20 + 3], 400 & 0xFF);
  // Check values of the two checksums.
  const uint8_t text[] = "123456789";
  EXPECT_EQ(pc::host::Crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(pc::host::Adler32(reinterpret_cast<const uint8_t*>("Wikipedia"), 9), 0x11E60398u);
  // Compressed: the picture's 400 lines of 321 bytes (4 bits a pixel, a
  // filter byte a line) come back from the IDAT chunk whole.
  const size_t idat = 8 + 25 + 12 + 16 * 3;  // signature, IHDR, PLTE
  ASSERT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
  const uLong packed = (uLong{png[idat]} << 24) | (png[idat + 1] << 16) | (png[idat + 2] << 8) | png[idat + 3];
  EXPECT_LT(packed, 4000u);
  std::vector<uint8_t> raw(400 * 321 + 1);
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, &png[idat + 8], packed), Z_OK);
  EXPECT_EQ(rawSize, 400u * 321);
  // The first line: four pixels of colour 4, then four of colour 0.
  EXPECT_EQ(raw[1], 0x44);
  EXPECT_EQ(raw[2], 0x44);
  EXPECT_EQ(raw[3], 0x00);
}
