#pragma once
// Where things are on the 80x50 screen; shared by the screen image, the
// display and the keys. Positions are (row, column) from 0.
#include <array>
#include <cstdint>

namespace layout {

// Colour numbers and their roles in the screen image.
constexpr uint8_t kTitleColour = 1, kFieldColour = 1, kLampColour = 1;
constexpr uint8_t kFrameColour = 2, kLabelColour = 3, kSeparatorColour = 4;

// Glyphs.
constexpr uint8_t kVertical = 186, kHorizontal = 205;
constexpr uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188;
constexpr uint8_t kTabLeft = 181, kTabRight = 198;
constexpr uint8_t kBar = 221, kMarker = 254, kCircledC = 252;
// Lamps: upper left, upper right, lower left, lower right.
constexpr std::array<uint8_t, 4> kLampUnlit = {208, 209, 192, 193};
constexpr std::array<uint8_t, 4> kLampLit = {210, 211, 194, 195};

// One channel meter, by the engine's channel number.
struct Meter {
  int upperRow;    // the meter's two rows: upperRow, upperRow + 1
  int lampColumn;  // the lamp's left column (it is two wide)
  int direction;   // bar cell j is at column kBarBase + direction * j
  int nameRow;
  int nameFirst;      // the 22-cell name field starts here
  bool rightAligned;  // the name ends in the field's last column
  int labelRow, labelColumn;
};
constexpr int kBarBase = 28;
constexpr int kBarCells = 16;
constexpr std::array<Meter, 4> kMeters = {{
    {39, 11, -1, 40, 31, false, 40, 29},
    {34, 11, -1, 35, 31, false, 35, 29},
    {36, 44, +1, 36, 4, true, 36, 27},
    {41, 44, +1, 41, 4, true, 41, 27},
}};
constexpr int kNameWidth = 22;
// Bar colours counted from the base end outward.
constexpr std::array<uint8_t, kBarCells> kMeterRamp = {15, 15, 14, 13, 12, 11, 10, 10, 9, 8, 7, 6, 5, 4, 4, 4};

// Pair bars on row 47, growing outward from the centre marker.
constexpr int kPairRow = 47;
constexpr int kPairCentre = 39;
constexpr int kPairCells = 32;
constexpr int PairColumn(int side, int j) { return side == 0 ? kPairCentre - 1 - j : kPairCentre + 1 + j; }
constexpr uint8_t PairColour(int j) { return j < 30 ? static_cast<uint8_t>(15 - j / 3) : 5; }

// The song name's field (the window's title shows it too).
constexpr int kSongNameRow = 29, kSongNameFirst = 35, kSongNameWidth = 20;

// The status lamp.
constexpr int kStatusLampRow = 34, kStatusLampColumn = 58;

// Fields of the Status box.
constexpr int kPositionRow = 34, kRowField = 67;  // "Row - xx/3F"
constexpr int kTrackRow = 35, kTrackField = 69;   // "Track - xx/LL"
constexpr int kLengthField = 72;

// Cell offsets into video memory.
constexpr int CellOffset(int row, int column) { return 2 * (80 * row + column); }

}  // namespace layout
