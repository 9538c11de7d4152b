#pragma once
// The adapter's own side, for the host ends and the tests. Not for the program.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pc/host/frame.h"
#include "pc/vga.h"

namespace pc {

// The DAC colour table as the ports 3C8h/3C9h wrote it (6 bits a component).
struct DacColour {
  uint8_t red, green, blue;
};
DacColour DacEntry(uint8_t index);

// The DAC as a port device, for tests that talk to it without the bus.
uint8_t VgaPortIn(uint16_t port);
void VgaPortOut(uint16_t port, uint8_t value);
// Tests: the adapter as at power-on (mode 3, 25 rows, default colour table,
// blank font, empty memory, visible cursor), with no host end attached.
void VgaReset();
// Tests: every write to 3C8h/3C9h from now on, in order.
void VgaLogPorts(bool on);
std::vector<std::pair<uint16_t, uint8_t>> VgaPortLog();

// The attribute controller's palette (power-on mapping, never changed):
// colour number 0..15 to DAC index.
uint8_t VgaColourToDac(uint8_t colour);
// One glyph of character generator block 0 (8 rows, bit 7 leftmost).
std::array<uint8_t, 8> VgaGlyph(uint8_t code);
struct CursorShape {
  uint8_t start, end;
};
CursorShape VgaCursor();

// For the presenter: the frame to show now (stamped frames whose time has come,
// or video memory itself while live).
void VgaFrameToShow(VideoFrame& out);
// Milliseconds until the next stamped frame is due, at most `longest`; -1
// while video memory is shown live (the presenter then looks every frame).
int VgaNextFrameDueMs(int longest);

// Host settings (called from ApplyScreenSettings): where the screen is
// presented (the terminal only when stdout is one; a window falls back to the
// terminal, saying why, when it cannot open), with `display` false when the
// environment names no display at all; take a PNG snapshot at a moment of
// play, and with `hold` keep presenting that picture once it is taken.
struct Presenter;
void VgaChoosePresenter(const Presenter* presenter, bool display);
void VgaSetSnapshot(const char* path, bool atEnd, uint64_t samples, bool hold = false);

// 640x400 pixels of colour numbers 0..15 as the adapter scans `cells` out with
// the loaded 8x8 font, plus the 16 colours through the DAC (8-bit a component).
std::vector<uint8_t> VgaRenderPixels(const uint8_t* cells);
// The same into `pixels` (the window's, kept from frame to frame), only the
// cell rows firstRow..endRow-1; the others keep what they held.
void VgaRenderPixelsInto(const uint8_t* cells, std::vector<uint8_t>& pixels, int firstRow, int endRow);
std::array<std::array<uint8_t, 3>, 16> VgaColours();

}  // namespace pc
