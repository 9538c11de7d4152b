// The text screen: palette, screen image, set-up and restore, the writers.
#include "screen/screen.h"

#include <string_view>

#include "app/settings.h"
#include "pc/bus.h"
#include "pc/dos.h"
#include "pc/ports.h"
#include "pc/vga.h"
#include "screen/layout.h"

using namespace layout;

// Written in this order; the attribute palette's power-on mapping makes colour
// n show DAC entry n (0..5, 7), 20 (6) or 56 + n - 8 (8..15).
const std::array<PaletteEntry, 16> ScreenPalette = {{
    {56, 46, 41, 25},
    {57, 41, 36, 30},
    {58, 37, 30, 36},
    {59, 32, 25, 41},
    {60, 28, 19, 47},
    {61, 24, 14, 52},
    {62, 19, 8, 58},
    {63, 15, 3, 63},
    {0, 25, 11, 21},
    {1, 3, 51, 63},
    {2, 28, 28, 28},
    {3, 63, 27, 27},
    {4, 63, 63, 3},
    {5, 59, 58, 8},
    {7, 50, 47, 19},
    {20, 54, 52, 14},
}};

namespace {

// The project's own texts on the screen image.
constexpr std::string_view kSubtitle = "A Four-Channel Module Player for VGA";
constexpr std::string_view kCredit = "The Quavermill Project, free for all to use";
struct CreditLine {
  int row;
  std::string_view text;
  uint8_t colour;
};
constexpr std::array<CreditLine, 6> kStatusCredits = {{
    {37, "\xFC Quavermill team", kLabelColour},
    {38, "Player & display", kLabelColour},
    {39, "", kLabelColour},
    {40, "Say hello through", kLabelColour},
    {41, "the project's own", kFieldColour},
    {42, "issue tracker.", kFieldColour},
}};
static_assert(kSubtitle.size() == 36);
static_assert(kCredit.size() == 43);
static_assert([] {
  for (const CreditLine& line : kStatusCredits)
    if (line.text.size() > 18) return false;
  return true;
}());

// The logo's cells, left to right (0 = a gap), and their colours.
constexpr std::array<uint8_t, 14> kLogoUpper = {224, 0, 225, 226, 227, 226, 228, 229, 230, 231, 233, 233, 0, 234};
constexpr std::array<uint8_t, 14> kLogoLower = {240, 0, 241, 242, 243, 244, 245, 246, 247, 248, 249, 249, 0, 250};
constexpr std::array<uint8_t, 14> kLogoColours = {5, 5, 6, 7, 8, 9, 9, 15, 15, 14, 14, 13, 12, 12};

struct Image {
  std::array<uint8_t, kScreenBytes> bytes{};

  constexpr Image() {
    for (int i = 0; i < kScreenBytes; i += 2) {
      bytes[i] = ' ';
      bytes[i + 1] = kFrameColour;
    }
  }
  constexpr void Put(int row, int column, uint8_t code, uint8_t colour) {
    bytes[CellOffset(row, column)] = code;
    bytes[CellOffset(row, column) + 1] = colour;
  }
  constexpr void Run(int row, int first, int last, uint8_t code, uint8_t colour) {
    for (int c = first; c <= last; ++c) Put(row, c, code, colour);
  }
  constexpr void Down(int first, int last, int column, uint8_t code) {
    for (int r = first; r <= last; ++r) Put(r, column, code, kFrameColour);
  }
  constexpr void Text(int row, int column, std::string_view text, uint8_t colour) {
    for (char ch : text) Put(row, column++, static_cast<uint8_t>(ch), colour);
  }
  // A title tab: 181, a space, the title, a space, 198.
  constexpr int Tab(int row, int column, std::string_view title) {
    Put(row, column, kTabLeft, kFrameColour);
    Text(row, column + 2, title, kTitleColour);
    const int end = column + 3 + static_cast<int>(title.size());
    Put(row, end, kTabRight, kFrameColour);
    return end;
  }
  // A top line from `left` to `right` with corners and a tab at `tabColumn`.
  constexpr void TopLine(int row, int left, int right, int tabColumn, std::string_view title) {
    Put(row, left, kTopLeft, kFrameColour);
    Run(row, left + 1, tabColumn - 1, kHorizontal, kFrameColour);
    const int end = Tab(row, tabColumn, title);
    Run(row, end + 1, right - 1, kHorizontal, kFrameColour);
    Put(row, right, kTopRight, kFrameColour);
  }
  constexpr void BottomLine(int row, int left, int right) {
    Put(row, left, kBottomLeft, kFrameColour);
    Run(row, left + 1, right - 1, kHorizontal, kFrameColour);
    Put(row, right, kBottomRight, kFrameColour);
  }
  constexpr void Lamp(int row, int column, const std::array<uint8_t, 4>& glyphs) {
    Put(row, column, glyphs[0], kLampColour);
    Put(row, column + 1, glyphs[1], kLampColour);
    Put(row + 1, column, glyphs[2], kLampColour);
    Put(row + 1, column + 1, glyphs[3], kLampColour);
  }
};

constexpr std::array<uint8_t, kScreenBytes> BuildTemplate() {
  Image s;
  // Outer frame with the version tab.
  s.TopLine(0, 0, 79, 30, "Version 2.0 Beta");
  s.Down(1, 48, 0, kVertical);
  s.Down(1, 48, 79, kVertical);
  s.BottomLine(49, 0, 79);

  // Logo, subtitle, credit line.
  for (int i = 0; i < 14; ++i) {
    if (kLogoUpper[i]) s.Put(2, 33 + i, kLogoUpper[i], kLogoColours[i]);
    if (kLogoLower[i]) s.Put(3, 33 + i, kLogoLower[i], kLogoColours[i]);
  }
  s.Put(6, 20, kMarker, kFrameColour);
  s.Text(6, 22, kSubtitle, kLabelColour);
  s.Put(6, 59, kMarker, kFrameColour);
  s.Put(7, 15, kMarker, kFrameColour);
  s.Put(7, 17, kCircledC, kLabelColour);
  s.Put(7, 18, ' ', kLabelColour);
  s.Text(7, 19, kCredit, kLabelColour);
  s.Put(7, 63, kMarker, kFrameColour);

  // The two Instrumentation boxes, merged below row 28 around the song name.
  s.TopLine(10, 8, 38, 14, "Instrumentation");
  s.TopLine(10, 40, 70, 46, "Instrumentation");
  for (int column : {8, 38, 40, 70}) s.Down(11, 27, column, kVertical);
  s.Put(28, 8, kVertical, kFrameColour);
  s.Put(28, 38, kBottomRight, kFrameColour);
  s.Put(28, 40, kBottomLeft, kFrameColour);
  s.Put(28, 70, kVertical, kFrameColour);
  s.Put(29, 8, kVertical, kFrameColour);
  s.Put(29, 70, kVertical, kFrameColour);
  s.BottomLine(30, 8, 70);
  for (int i = 0; i < 31; ++i) {
    const bool left = i < 15;
    const int row = left ? 12 + i : i - 3;
    const int lastDigit = left ? 11 : 43;
    const int number = i + 1;
    if (number >= 10)
      s.Put(row, lastDigit - 1, static_cast<uint8_t>('0' + number / 10), kLabelColour);
    else
      s.Put(row, lastDigit - 1, ' ', kLabelColour);
    s.Put(row, lastDigit, static_cast<uint8_t>('0' + number % 10), kLabelColour);
    s.Put(row, lastDigit + 2, '-', kSeparatorColour);
    s.Run(row, lastDigit + 4, lastDigit + 4 + kNameWidth - 1, ' ', kFieldColour);
  }
  s.Text(29, 23, "Song Name", kLabelColour);
  s.Put(29, 33, '-', kSeparatorColour);
  s.Run(kSongNameRow, kSongNameFirst, kSongNameFirst + kSongNameWidth - 1, ' ', kFieldColour);

  // Level Meter box: four meters, full bars in their colour ramps.
  s.TopLine(32, 2, 54, 21, "Level Meter");
  s.Down(33, 43, 2, kVertical);
  s.Down(33, 43, 54, kVertical);
  s.BottomLine(44, 2, 54);
  for (const Meter& m : kMeters) {
    s.Lamp(m.upperRow, m.lampColumn, kLampUnlit);
    for (int j = 0; j < kBarCells; ++j) {
      s.Put(m.upperRow, kBarBase + m.direction * j, kBar, kMeterRamp[j]);
      s.Put(m.upperRow + 1, kBarBase + m.direction * j, kBar, kMeterRamp[j]);
    }
    s.Run(m.nameRow, m.nameFirst, m.nameFirst + kNameWidth - 1, ' ', kFieldColour);
  }
  for (int c = 0; c < 4; ++c) {
    const Meter& m = kMeters[c];
    s.Put(m.labelRow, m.labelColumn, static_cast<uint8_t>('1' + c), kLabelColour);
  }

  // Status box: lamp, row and track fields, credits.
  s.TopLine(32, 56, 77, 62, "Status");
  s.Down(33, 43, 56, kVertical);
  s.Down(33, 43, 77, kVertical);
  s.BottomLine(44, 56, 77);
  s.Lamp(kStatusLampRow, kStatusLampColumn, kLampLit);
  s.Text(34, 61, "Row", kLabelColour);
  s.Put(34, 65, '-', kSeparatorColour);
  s.Run(34, kRowField, kRowField + 1, ' ', kFieldColour);
  s.Put(34, 69, '/', kSeparatorColour);
  s.Text(34, 70, "3F", kFieldColour);
  s.Text(35, 61, "Track", kLabelColour);
  s.Put(35, 67, '-', kSeparatorColour);
  s.Run(35, kTrackField, kTrackField + 1, ' ', kFieldColour);
  s.Put(35, 71, '/', kSeparatorColour);
  s.Run(35, kLengthField, kLengthField + 1, ' ', kFieldColour);
  for (const CreditLine& line : kStatusCredits) s.Text(line.row, 58, line.text, line.colour);

  // Pair bars around the centre marker.
  s.Text(46, 34, "Left", kLabelColour);
  s.Text(46, 41, "Right", kLabelColour);
  for (int j = 0; j < kPairCells; ++j) {
    s.Put(kPairRow, PairColumn(0, j), kBar, PairColour(j));
    s.Put(kPairRow, PairColumn(1, j), kBar, PairColour(j));
  }
  s.Put(kPairRow, kPairCentre, kMarker, kLampColour);
  return s.bytes;
}

void OutDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  pc::PortOut(pc::ports::kVgaDacWriteIndex, index);
  pc::PortOut(pc::ports::kVgaDacData, red);
  pc::PortOut(pc::ports::kVgaDacData, green);
  pc::PortOut(pc::ports::kVgaDacData, blue);
}

}  // namespace

constinit const std::array<uint8_t, kScreenBytes> ScreenTemplate = BuildTemplate();

void FadePalette() {
  // Every entry the screen uses but the background, through grey to black.
  // Level 64 is 0 in the DAC's six bits: the fade starts from black.
  static constexpr uint8_t kFaded[] = {56, 57, 58, 59, 60, 61, 62, 63, 1, 2, 3, 4, 5, 7, 20};
  for (int level = 64; level >= 1; --level) {
    const uint8_t n = static_cast<uint8_t>(level);
    for (uint8_t index : kFaded) OutDac(index, n, n, n);
    pc::DelayMs(10);
  }
}

void LoadScreenFont() { pc::BiosLoadUserFont(ScreenFont.data(), 8, 0, 0, 255); }

void SetScreenPalette() {
  for (const PaletteEntry& e : ScreenPalette) OutDac(e.index, e.red, e.green, e.blue);
}

void HideCursor() { pc::BiosSetCursorShape(0x20, 0); }

void RestoreTextMode() {
  pc::WaitOneSecond();
  if (pc::BiosGetMode() != 3 || pc::BiosTextRows() != 25) pc::BiosSetMode(3);
}

void PutText(const char* text, int column, int row, int maxLength) {
  if (!text) return;
  // Texts run on past the end of a row, as on the adapter, but never past
  // the end of video memory.
  const int start = CellOffset(row - 1, column - 1);
  uint8_t* video = pc::VideoMemory();
  for (int i = 0; i < maxLength && text[i] != '\0'; ++i) {
    const int offset = start + 2 * i;
    if (offset < 0) continue;
    if (offset >= kScreenBytes) break;
    video[offset] = static_cast<uint8_t>(text[i]);
  }
}

const char* HexByte(uint8_t value) {
  static char text[3];
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text[0] = kDigits[value >> 4];
  text[1] = kDigits[value & 15];
  text[2] = '\0';
  return text;
}

void SetStatusLamp(uint8_t colour) {
  if (!ScreenOn) return;
  uint8_t* video = pc::VideoMemory();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) video[CellOffset(kStatusLampRow + r, kStatusLampColumn + c) + 1] = colour;
}
