// Character codes to Unicode for the terminal: the shapes the screen font
// draws, as the nearest printable characters. Nothing here is a control
// character, so no byte of a module's names can steer the terminal.
#include "pc/host/terminal.h"

#include <algorithm>
#include <string>

namespace pc::host {
namespace {

const char* const kBaseText[256] = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",  // 00
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",  // 10
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",  // 20
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",  // 30
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",  // 40
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 50
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",  // 60
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",  // 70
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",  // 80
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",  // 90
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",  // A0
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",  // B0
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",  // C0
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",  // D0
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",  // E0
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", " ",  // F0
};

// The same shapes in ASCII, for a locale whose character set is not UTF-8:
// lines and corners as - | + =, shades and blocks as . : #, letters without
// their accents.
constexpr char kAsciiText[257] =
    " oov^&^.#o#mfdd*"   // 00
    "><|!PS-|^v><L-^v"   // 10
    " !\"#$%&'()*+,-./"  // 20
    "0123456789:;<=>?"   // 30
    "@ABCDEFGHIJKLMNO"   // 40
    "PQRSTUVWXYZ[\\]^_"  // 50
    "`abcdefghijklmno"   // 60
    "pqrstuvwxyz{|}~^"   // 70
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--24!<>"   // A0
    ".:#|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsutFTOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0

// The codes the screen font draws as its own shapes: the lamps (a ring, or
// a disc, of 2x2 cells) and the logo (two notes, and tall capitals two rows
// high). This table mirrors the program's font (src/screen/font.cpp): which
// codes it redraws, and, where a cell is far too coarse for half a letter,
// the letter a logo piece completes (its lower half shows as that letter)
// and the circled c. Every code listed without a text is drawn from the
// loaded font's bitmap by ApproximateCustomGlyphs.
struct Custom {
  uint8_t code;
  const char* text;
};
constexpr Custom kCustom[] = {
    {192, nullptr}, {193, nullptr}, {194, nullptr}, {195, nullptr},  // lamps, lower halves
    {208, nullptr}, {209, nullptr}, {210, nullptr}, {211, nullptr},  // lamps, upper halves
    {224, nullptr}, {225, nullptr}, {226, nullptr}, {227, nullptr}, {228, nullptr}, {229, nullptr},
    {230, nullptr}, {231, nullptr}, {233, nullptr}, {234, nullptr},  // the logo's upper row
    {240, nullptr}, {241, "Q"},     {242, "U"},     {243, "A"},     {244, "V"},     {245, "E"},
    {246, "R"},     {247, "M"},     {248, "I"},     {249, "L"},     {250, nullptr},  // the logo's lower row
    {252, "©"},     {254, "▪"},
};

// Quadrant block characters indexed by the bits upper-left 1, upper-right 2,
// lower-left 4, lower-right 8.
const char* const kQuadrants[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛", "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};

std::array<std::string, 256> texts = [] {
  std::array<std::string, 256> t;
  for (int i = 0; i < 256; ++i) t[i] = kBaseText[i];
  for (const Custom& c : kCustom)
    if (c.text) t[c.code] = c.text;
  return t;
}();

std::array<std::array<char, 2>, 256> asciiTexts = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = {kAsciiText[i], '\0'};
  for (const Custom& c : kCustom)
    if (c.text && c.text[0] > 0x20 && c.text[0] < 0x7F) t[c.code][0] = c.text[0];
  t[252][0] = 'c';  // the circled c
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

// A glyph made of whole 4x4 blocks is its quadrant character, exactly.
// Another is a Braille pattern of its 2x4 parts (4 pixels wide, 2 high), a
// dot where a part holds at least half as many pixels as its fullest part
// (and at least 2): a one-pixel ring stays a ring of dots, a disc a disc, a
// letter's stroke a line of dots, where solid blocks would merge them all.
// Both colours show: the dots in the foreground, the rest in the background.
std::string ApproximateGlyph(const std::array<uint8_t, 8>& glyph) {
  int quadrants = 0;
  bool whole = true;
  for (int q = 0; q < 4; ++q) {
    const uint8_t mask = (q & 1) ? 0x0F : 0xF0;
    int set = 0;
    for (int y = (q < 2 ? 0 : 4), end = y + 4; y < end; ++y) set += __builtin_popcount(glyph[y] & mask);
    if (set == 16)
      quadrants |= 1 << q;
    else if (set != 0)
      whole = false;
  }
  if (whole) return kQuadrants[quadrants];
  int parts[4][2] = {}, fullest = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 2; ++column) {
      const uint8_t mask = column ? 0x0F : 0xF0;
      parts[row][column] = __builtin_popcount(glyph[2 * row] & mask) + __builtin_popcount(glyph[2 * row + 1] & mask);
      fullest = std::max(fullest, parts[row][column]);
    }
  const int drawn = std::max(2, (fullest + 1) / 2);
  // Braille dots 1-3 run down the left column, 4-6 the right, 7 and 8 below.
  static constexpr int kDot[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
  uint32_t bits = 0;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 2; ++column)
      if (parts[row][column] >= drawn) bits |= 1u << kDot[row][column];
  return bits ? Utf8(0x2800 + bits) : " ";  // a glyph of stray pixels only: blank
}

// By the share of its pixels set: blank, a dot, a ring, a full block.
char ApproximateGlyphAscii(const std::array<uint8_t, 8>& glyph) {
  int set = 0;
  for (uint8_t row : glyph) set += __builtin_popcount(row);
  if (set < 3) return ' ';
  if (set < 12) return '.';
  if (set < 40) return 'o';
  return '#';
}

const char* CodeText(uint8_t code) { return texts[code].c_str(); }
const char* CodeAscii(uint8_t code) { return asciiTexts[code].data(); }

void ApproximateCustomGlyphs(GlyphSource glyphOf) {
  for (const Custom& c : kCustom)
    if (!c.text) {
      const std::array<uint8_t, 8> glyph = glyphOf(c.code);
      texts[c.code] = ApproximateGlyph(glyph);
      asciiTexts[c.code][0] = ApproximateGlyphAscii(glyph);
    }
}

}  // namespace pc::host
