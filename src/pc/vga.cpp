// The stand-in VGA adapter: video memory, the DAC behind ports 3C7h..3C9h, the
// attribute palette at its power-on mapping, the character generator and the
// BIOS video calls the system makes. The host ends (terminal, PNG) only read
// what the adapter would scan out.
#include "pc/private/vga.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/devices.h"
#include "pc/private/frames.h"

namespace pc {
namespace {

struct Adapter {
  VideoFrame memory{};
  std::array<DacColour, 256> dac{};
  uint8_t writeIndex = 0, writeComponent = 0;
  uint8_t readIndex = 0, readComponent = 0;
  std::array<std::array<uint8_t, 8>, 256> font{};
  uint8_t mode = 3;
  int rows = 25;
  CursorShape cursor{6, 7};
  bool logPorts = false;
  std::vector<std::pair<uint16_t, uint8_t>> portLog;
};
Adapter vga;

// The colour table at power-on: the 64 colours of the EGA (two bits a gun,
// rgbRGB) in entries 0..63, the rest black.
void PowerOnColours() {
  for (int i = 0; i < 256; ++i) {
    if (i >= 64) {
      vga.dac[i] = {0, 0, 0};
      continue;
    }
    auto gun = [i](int high, int low) { return static_cast<uint8_t>(((i >> high) & 1) * 42 + ((i >> low) & 1) * 21); };
    vga.dac[i] = {gun(2, 5), gun(1, 4), gun(0, 3)};
  }
}

void BlankMemory() {
  for (int i = 0; i < kVideoBytes; i += 2) {
    vga.memory[i] = ' ';
    vga.memory[i + 1] = 0x07;
  }
}

struct DacPorts : PortDevice {
  bool Claims(uint16_t port) const override { return port >= ports::kVgaDacReadIndex && port <= ports::kVgaDacData; }
  uint8_t In(uint16_t port) override { return VgaPortIn(port); }
  void Out(uint16_t port, uint8_t value) override { VgaPortOut(port, value); }
};
DacPorts dacPorts;

}  // namespace

uint8_t* VideoMemory() { return vga.memory.data(); }

PortDevice& VgaDacPorts() { return dacPorts; }

uint8_t VgaPortIn(uint16_t port) {
  if (port == ports::kVgaDacData) {
    const DacColour& c = vga.dac[vga.readIndex];
    uint8_t value = vga.readComponent == 0 ? c.red : vga.readComponent == 1 ? c.green : c.blue;
    if (++vga.readComponent == 3) {
      vga.readComponent = 0;
      ++vga.readIndex;
    }
    return value;
  }
  if (port == ports::kVgaDacWriteIndex) return vga.writeIndex;
  return 0;  // 3C7h reads the DAC state; nothing here asks for it
}

void VgaPortOut(uint16_t port, uint8_t value) {
  if (vga.logPorts && (port == ports::kVgaDacWriteIndex || port == ports::kVgaDacData))
    vga.portLog.emplace_back(port, value);
  switch (port) {
    case ports::kVgaDacReadIndex:
      vga.readIndex = value;
      vga.readComponent = 0;
      break;
    case ports::kVgaDacWriteIndex:
      vga.writeIndex = value;
      vga.writeComponent = 0;
      break;
    case ports::kVgaDacData: {
      // The DAC keeps six bits of each component.
      DacColour& c = vga.dac[vga.writeIndex];
      uint8_t v = value & 63;
      if (vga.writeComponent == 0)
        c.red = v;
      else if (vga.writeComponent == 1)
        c.green = v;
      else
        c.blue = v;
      if (++vga.writeComponent == 3) {
        vga.writeComponent = 0;
        ++vga.writeIndex;
      }
      break;
    }
    default: break;
  }
}

void VgaReset() {
  FramesLeaveScreen(0);
  vga = Adapter{};
  PowerOnColours();
  BlankMemory();
  ResetFrames();
}

void VgaLogPorts(bool on) {
  vga.logPorts = on;
  vga.portLog.clear();
}
std::vector<std::pair<uint16_t, uint8_t>> VgaPortLog() { return vga.portLog; }

DacColour DacEntry(uint8_t index) { return vga.dac[index]; }

uint8_t VgaColourToDac(uint8_t colour) {
  colour &= 15;
  if (colour == 6) return 20;
  if (colour >= 8) return static_cast<uint8_t>(56 + colour - 8);
  return colour;
}

std::array<uint8_t, 8> VgaGlyph(uint8_t code) { return vga.font[code]; }
CursorShape VgaCursor() { return vga.cursor; }

void BiosSetMode(uint8_t mode) {
  FramesLeaveScreen(vga.rows);
  vga.mode = mode;
  vga.rows = 25;
  vga.cursor = {6, 7};
  // A mode set reloads the standard font and colours and clears the screen.
  // The standard 8x16 font is not modelled: nothing presents the 25-row mode.
  vga.font = {};
  PowerOnColours();
  BlankMemory();
}

uint8_t BiosGetMode() { return vga.mode; }
int BiosTextRows() { return vga.rows; }

void BiosLoadUserFont(const uint8_t* glyphs, int bytesPerGlyph, int block, int first, int count) {
  if (!glyphs || bytesPerGlyph < 1 || bytesPerGlyph > 32 || block != 0) return;
  for (int i = 0; i < count && first + i < 256; ++i) {
    if (first + i < 0) continue;
    std::array<uint8_t, 8>& glyph = vga.font[first + i];
    glyph = {};
    for (int row = 0; row < std::min(bytesPerGlyph, 8); ++row) glyph[row] = glyphs[i * bytesPerGlyph + row];
  }
  // The BIOS recomputes the rows from the character height: 400 scan lines.
  if (vga.mode == 3) vga.rows = std::min(400 / bytesPerGlyph, 50);
  if (vga.rows == 50) FramesEnterScreen();
}

void BiosSetCursorShape(uint8_t start, uint8_t end) { vga.cursor = {start, end}; }

std::array<std::array<uint8_t, 3>, 16> VgaColours() {
  std::array<std::array<uint8_t, 3>, 16> colours{};
  for (int i = 0; i < 16; ++i) {
    const DacColour c = vga.dac[VgaColourToDac(static_cast<uint8_t>(i))];
    auto eight = [](uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
    colours[i] = {eight(c.red), eight(c.green), eight(c.blue)};
  }
  return colours;
}

namespace {
// Each glyph row's eight bits as eight bytes, 0xFF where a bit is set (bit 7
// leftmost), so that a row of a cell is drawn as one 8-byte word: the window
// draws a frame with this at every change.
const std::array<uint64_t, 256> kRowMasks = [] {
  std::array<uint64_t, 256> masks{};
  for (int bits = 0; bits < 256; ++bits) {
    uint8_t bytes[8];
    for (int x = 0; x < 8; ++x) bytes[x] = (bits & (0x80 >> x)) ? 0xFF : 0x00;
    std::memcpy(&masks[bits], bytes, 8);
  }
  return masks;
}();
}  // namespace

std::vector<uint8_t> VgaRenderPixels(const uint8_t* cells) {
  std::vector<uint8_t> pixels;
  VgaRenderPixelsInto(cells, pixels, 0, 50);
  return pixels;
}

void VgaRenderPixelsInto(const uint8_t* cells, std::vector<uint8_t>& pixels, int firstRow, int endRow) {
  pixels.resize(640 * 400);  // the rows asked for are written whole below
  constexpr uint64_t kEveryByte = 0x0101010101010101ull;
  for (int row = std::max(0, firstRow); row < std::min(50, endRow); ++row) {
    for (int column = 0; column < 80; ++column) {
      const uint8_t code = cells[2 * (80 * row + column)];
      const uint8_t attribute = cells[2 * (80 * row + column) + 1];
      // Attribute bit 7 blinks rather than brightens the background.
      const uint64_t fg = (attribute & 15) * kEveryByte, bg = ((attribute >> 4) & 7) * kEveryByte;
      for (int y = 0; y < 8; ++y) {
        const uint64_t line = bg ^ ((fg ^ bg) & kRowMasks[vga.font[code][y]]);
        std::memcpy(&pixels[(row * 8 + y) * 640 + column * 8], &line, 8);
      }
    }
  }
}

// Power-on state for a program that never calls VgaReset.
namespace {
const bool poweredOn = [] {
  PowerOnColours();
  BlankMemory();
  return true;
}();
}  // namespace

}  // namespace pc
