// Character codes to Unicode for the terminal: the shapes the screen font
// draws, as the nearest printable characters. Nothing here is a control
// character, so no byte of a module's names can steer the terminal.
#include "pc/host/terminal.h"

#include <string>
#include <utility>

namespace pc::host {
namespace {

const char* const kBaseText[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 00
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 10
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 20
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 30
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 40
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 50
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 60
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 70
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 80
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 90
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A0
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B0
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C0
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D0
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E0
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",  // F0
};

// The codes the screen font draws as its own shapes: the lamps (a ring, or
// a disc, of 2x2 cells) and the logo (two notes, and tall capitals two rows
// high). This table mirrors the program's font (src/screen/font.cpp): which
// codes it redraws, and, where a cell is far too coarse for half a letter,
// the letter a logo piece completes (its lower half shows as that letter)
// and the circled c. Every code listed without a text is drawn from the
// loaded font's bitmap by ApproximateCustomGlyphs.
struct Custom { uint8_t code; const char* text; };
constexpr Custom kCustom[] = {
    {192, nullptr}, {193, nullptr}, {194, nullptr}, {195, nullptr},  // lamps, lower halves
    {208, nullptr}, {209, nullptr}, {210, nullptr}, {211, nullptr},  // lamps, upper halves
    {224, nullptr}, {225, nullptr}, {226, nullptr}, {227, nullptr}, {228, nullptr}, {229, nullptr},
    {230, nullptr}, {231, nullptr}, {233, nullptr}, {234, nullptr},  // the logo's upper row
    {240, nullptr}, {241, "Q"}, {242, "U"}, {243, "A"}, {244, "V"}, {245, "E"}, {246, "R"}, {247, "M"},
    {248, "I"}, {249, "L"}, {250, nullptr},  // the logo's lower row
    {252, "©"}, {254, "▪"},
};

// Quadrant block characters indexed by the bits upper-left 1, upper-right 2,
// lower-left 4, lower-right 8.
const char* const kQuadrants[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                    "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};

// A part of a glyph counts as drawn when at least this many of its 8 pixels
// (4 wide, 2 high) are set: a one-pixel line through it is enough, so thin
// rings stay rings.
constexpr int kDrawnPixels = 2;

struct Text {
  std::string text;
  bool inverted = false;
};

std::array<Text, 256> texts = [] {
  std::array<Text, 256> t;
  for (int i = 0; i < 256; ++i) t[i].text = kBaseText[i];
  for (const Custom& c : kCustom)
    if (c.text) t[c.code].text = c.text;
  return t;
}();

std::string Utf8(uint32_t cp) {
  std::string out;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

}  // namespace

// The glyph as a 2x4 grid of parts (columns of 4 pixels, rows of 2). A grid
// whose rows pair up is a quadrant block, drawn solid in both colours;
// another is a Braille pattern, one dot a part, and when most parts are
// drawn it is the undrawn ones as dots with the colours swapped, so a mostly
// lit cell stays mostly lit.
std::pair<std::string, bool> ApproximateGlyph(const std::array<uint8_t, 8>& glyph) {
  bool drawn[4][2] = {};
  int count = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 2; ++column) {
      const uint8_t mask = column ? 0x0F : 0xF0;
      const int set = __builtin_popcount(glyph[2 * row] & mask) + __builtin_popcount(glyph[2 * row + 1] & mask);
      drawn[row][column] = set >= kDrawnPixels;
      count += drawn[row][column];
    }
  if (drawn[0][0] == drawn[1][0] && drawn[0][1] == drawn[1][1] && drawn[2][0] == drawn[3][0] &&
      drawn[2][1] == drawn[3][1])
    return {kQuadrants[drawn[0][0] | drawn[0][1] << 1 | drawn[2][0] << 2 | drawn[2][1] << 3], false};
  const bool inverted = count > 4;
  // Braille dots 1-3 run down the left column, 4-6 the right, 7 and 8 below.
  static constexpr int kDot[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
  uint32_t bits = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 2; ++column)
      if (drawn[row][column] != inverted) bits |= 1u << kDot[row][column];
  return {Utf8(0x2800 + bits), inverted};
}

const char* CodeText(uint8_t code) { return texts[code].text.c_str(); }
bool CodeInverted(uint8_t code) { return texts[code].inverted; }

void ApproximateCustomGlyphs() {
  for (const Custom& c : kCustom) {
    if (c.text) continue;
    auto [text, inverted] = ApproximateGlyph(VgaGlyph(c.code));
    texts[c.code] = {std::move(text), inverted};
  }
}

}  // namespace pc::host
