// Character codes to Unicode for the terminal: the shapes the screen font
// draws, as the nearest printable characters. Nothing here is a control
// character, so no byte of a module's names can steer the terminal.
#include "pc/host/terminal.h"

#include <string>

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

// The screen font's own shapes where they differ from the usual ones: the
// peak and status lamps (a ring, or a disc, of 2x2 cells), the circled c and
// the small square marker.
struct Override { uint8_t code; const char* text; };
constexpr Override kOverrides[] = {
    {208, "╭"}, {209, "╮"}, {192, "╰"}, {193, "╯"},  // unlit lamp
    {210, "▟"}, {211, "▙"}, {194, "▜"}, {195, "▛"},  // lit lamp
    {252, "©"}, {254, "▪"},
};

// The logo: tall capitals two rows high between two notes. A cell is far
// too coarse for half a letter, so the lower halves show as the letters they
// complete and the upper halves as the upper part of the letter's block;
// the notes' stems and flags are read back from the loaded font.
constexpr Override kLogo[] = {
    {225, "▄"}, {226, "▄"}, {227, "▄"}, {228, "▄"}, {229, "▄"}, {230, "▄"}, {231, "▄"}, {233, "▄"},
    {240, "♪"}, {241, "Q"}, {242, "U"}, {243, "A"}, {244, "V"}, {245, "E"}, {246, "R"}, {247, "M"},
    {248, "I"}, {249, "L"}, {250, "♬"},
};
constexpr uint8_t kCustomCodes[] = {224, 234};

// Quadrant block characters indexed by the bits upper-left 1, upper-right 2,
// lower-left 4, lower-right 8.
const char* const kQuadrants[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                    "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};

std::array<std::string, 256> texts = [] {
  std::array<std::string, 256> t;
  for (int i = 0; i < 256; ++i) t[i] = kBaseText[i];
  for (const Override& o : kOverrides) t[o.code] = o.text;
  for (const Override& o : kLogo) t[o.code] = o.text;
  return t;
}();

}  // namespace

const char* CodeText(uint8_t code) { return texts[code].c_str(); }

void ApproximateCustomGlyphs(GlyphSource glyphOf) {
  for (uint8_t code : kCustomCodes) {
    const std::array<uint8_t, 8> glyph = glyphOf(code);
    int bits = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
      const int top = quadrant < 2 ? 0 : 4;
      const uint8_t mask = (quadrant & 1) ? 0x0F : 0xF0;
      int set = 0;
      for (int y = top; y < top + 4; ++y) set += __builtin_popcount(glyph[y] & mask);
      if (set >= 6) bits |= 1 << quadrant;
    }
    texts[code] = kQuadrants[bits];
  }
}

}  // namespace pc::host
