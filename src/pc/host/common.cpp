#include "pc/host/common.h"
#include "pc/host/window.h"

namespace pc {

namespace {
// The length of the UTF-8 sequence of a printable character at text[i], or 0
// (a control, C1 control, stray or overlong byte, or a cut sequence).
size_t PrintableSequence(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x20 && c < 0x7F) return 1;
  size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  uint32_t code = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0 || code == 0x2028 || code == 0x2029) return 0;  // C1 controls, line separators
  return length;
}
}  // namespace

// Names are shown as they are where they are printable UTF-8 (a folder
// called Über), and a byte that is not becomes "?", so nothing from outside
// can steer the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  size_t shown = 0, i = 0;
  for (; i < text.size() && shown < 60; ++shown) {
    const size_t length = PrintableSequence(text, i);
    if (length == 0) {
      out += '?';
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  if (i < text.size()) out += "...";
  return out;
}

}  // namespace pc

// The title of every host's window (the desktop's, the page's).
namespace pc::host {

std::string WindowTitleText(const std::string& songBytes) {
  std::string name;
  for (const char c : songBytes) name += (c >= 0x20 && c <= 0x7E) ? c : ' ';
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "Quavermill";
  const size_t last = name.find_last_not_of(' ');
  return "Quavermill - " + name.substr(first, last - first + 1);
}

}  // namespace pc::host
