#pragma once
// The terminal end of the stand-in VGA: the 50-row text screen presented in
// the user's terminal (alternate screen, hidden cursor, as many colours as
// the terminal has), only changed cells written, at a steady frame rate from
// a presenter thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/frame.h"
#include "pc/host/terminfo.h"

namespace pc::host {

// Where the presenter gets the picture to show now and its 16 colours.
using FrameSource = void (*)(VideoFrame& frame, Palette16& colours);
// One glyph of the loaded font (8 rows, bit 7 leftmost).
using GlyphSource = std::array<uint8_t, 8> (*)(uint8_t code);

// Takes the screen when stdout is a terminal (otherwise nothing is
// presented) and starts presenting frames from `frames`. False when the
// presenter's thread cannot be started (the screen is then given back).
bool TerminalTake(FrameSource frames, GlyphSource glyphs);
// Stops presenting and gives the screen back as it was: main screen, cursor,
// colours, line wrapping. Idempotent; safe from any thread.
void TerminalGiveBack();
bool TerminalActive();

// Each of the 256 character codes as one printable Unicode character (UTF-8).
// The codes the loaded font draws as its own shapes (SetOwnGlyphs) show as
// their given text or, by ApproximateCustomGlyphs, as the nearest shape of
// the font's bitmap.
const char* CodeText(uint8_t code);
// The same as one printable ASCII character, for a locale that is not UTF-8:
// lines as - | + =, shades and blocks as . : # and letters without accents.
const char* CodeAscii(uint8_t code);
// A code the loaded font draws as a shape of its own, not the code page's:
// shown as `text` and `ascii` where given (printable; otherwise as if not
// given: the code page's ASCII, the bitmap's nearest shape).
struct OwnGlyph {
  uint8_t code;
  std::string text;
  char ascii;
};
// The stand-in's list for the font it loads; used from the next
// ApproximateCustomGlyphs (the terminal's take) on.
void SetOwnGlyphs(std::vector<OwnGlyph> glyphs);
void ApproximateCustomGlyphs(GlyphSource glyphs);
// One 8x8 glyph (bit 7 leftmost) as a quadrant block or a Braille pattern,
// and as the ASCII character nearest its weight.
std::string ApproximateGlyph(const std::array<uint8_t, 8>& glyph);
char ApproximateGlyphAscii(const std::array<uint8_t, 8>& glyph);

// The locale's character set is UTF-8 (as the host settings read LC_ALL,
// LC_CTYPE and LANG); before TerminalTake. Default: yes.
void SetTerminalUtf8(bool utf8);
// Whether the host's terminal can show the full screen at all: it can place
// the cursor (TERM=dumb cannot). A terminal terminfo does not know is given
// the benefit of the doubt.
bool TerminalCanAddress(const TerminalDescription& terminal);
// stdout is a terminal that cannot show the screen (TerminalCanAddress).
bool TerminalTooPlain();

// How many colours the terminal shows. EightBright is eight colours with the
// bright foregrounds as bold (the Linux console and xterm show bold so).
enum class ColourDepth : uint8_t { None, Eight, EightBright, Sixteen, Indexed256, Direct, FromTerminal };
// The choice from what the terminal says about itself (no terminal asked).
ColourDepth ChooseColourDepth(const TerminalDescription& terminal);
using Rgb = std::array<uint8_t, 3>;
// The nearest of xterm's 256 colours (16..255: the 6x6x6 cube and the grey
// ramp, which all such terminals agree on), and of the first `count` (8 or
// 16) standard colours with VGA-like values, as SGR colour numbers. `not_`
// (-1 for none) is left out, so a glyph never takes its background's colour.
int Nearest256(const Rgb& rgb, int not_ = -1);
int NearestStandard(const Rgb& rgb, int count, int not_ = -1);
Rgb Standard(int index);  // the value assumed for standard colour 0..15
// The SGR sequence that sets a cell's colours at `depth` (none for None).
std::string ColourSequence(ColourDepth depth, const Rgb& fg, const Rgb& bg);

// What the terminal shows, cell by cell, so a frame writes only changes.
struct TerminalShadow {
  int width = 0, height = 0;
  bool valid = false;
  std::vector<uint32_t> cells;  // code | colour numbers, as last written
  std::array<Rgb, 16> colours{};
  // FromTerminal: chosen from the host's terminal at the first frame.
  ColourDepth depth = ColourDepth::FromTerminal;
  std::array<std::array<std::string, 8>, 16> sgr;  // [fg][bg] for `colours` at `depth`
  // The terminal's own sequences (terminfo's), ANSI's unless set.
  std::string clear = "\x1b[2J", attributesOff = "\x1b[0m", cursorAddress;
  bool ascii = false;  // CodeAscii rather than CodeText
  // The frame the cells were last brought to: a row whose bytes are the same
  // is skipped without looking at its cells (most rows, most frames).
  VideoFrame drawn{};
  bool drawnValid = false;
};
// The shadow for the host's terminal: its colours, sequences and characters.
void PrepareShadow(TerminalShadow& shadow, const TerminalDescription& terminal, bool utf8);
// For another presenter of the terminal (its pixels): the screen's modes as
// the terminal spells them given to its owner, and `shadow` prepared for the
// cells; false when the modes are too long to be real (no screen then).
bool TerminalPrepareScreen(TerminalShadow& shadow);
// The bytes that bring a width x height terminal from `shadow` to `frame`.
// A larger terminal shows the screen centred. A smaller one gets a hint line
// on its top row and the lower part of the screen (meters, status, song
// name) in the rows left.
std::string RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours, TerminalShadow& shadow, int width,
                                int height);
// The same into `out` (emptied first), which keeps its room from frame to
// frame: the presenter's frames need no memory once the first is drawn.
void RenderTerminalFrame(const VideoFrame& frame, const Palette16& colours, TerminalShadow& shadow, int width,
                         int height, std::string& out);
// The ColourSequence of a cell's colours, appended.
void AppendColourSequence(std::string& out, ColourDepth depth, const Rgb& fg, const Rgb& bg);

}  // namespace pc::host
