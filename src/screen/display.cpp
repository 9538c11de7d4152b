// The player display: names, position, level bars and lamps, drawn as
// changes only (character bytes; the colours come from the screen image).
#include "screen/display.h"

#include "module/module.h"
#include "pc/dos.h"
#include "pc/screen_timing.h"
#include "pc/vga.h"
#include "player/player.h"
#include "screen/layout.h"
#include "screen/screen.h"

using namespace layout;

std::array<uint8_t, 4> vuShown{};
std::array<uint8_t, 4> peakShown{};
std::array<uint8_t, 2> PairShown{};

namespace {

void PutCode(int row, int column, uint8_t code) { pc::VideoMemory()[CellOffset(row, column)] = code; }

void PutBarCell(const Meter& m, int j, uint8_t code) {
  PutCode(m.upperRow, kBarBase + m.direction * j, code);
  PutCode(m.upperRow + 1, kBarBase + m.direction * j, code);
}

void PutLamp(const Meter& m, const std::array<uint8_t, 4>& glyphs) {
  PutCode(m.upperRow, m.lampColumn, glyphs[0]);
  PutCode(m.upperRow, m.lampColumn + 1, glyphs[1]);
  PutCode(m.upperRow + 1, m.lampColumn, glyphs[2]);
  PutCode(m.upperRow + 1, m.lampColumn + 1, glyphs[3]);
}

int NameLength(const char* name, int width) {
  int n = 0;
  while (n < width && name[n] != '\0') ++n;
  return n;
}

constexpr char kBlankName[] = "                      ";  // 22 spaces
static_assert(sizeof kBlankName == kNameWidth + 1);

}  // namespace

void FrameDrawn() {
  if (Player.noWait)
    pc::ShowVideoMemoryLive();
  else
    pc::StampFrame(Player.writePos);
}

void ShowIntroduction() {
  // Until output runs, what is drawn is shown at once; the status lamp always
  // shows what the player does now.
  pc::ShowVideoMemoryLive();
  pc::KeepCellsLive({{kStatusLampRow, kStatusLampColumn},
                     {kStatusLampRow, kStatusLampColumn + 1},
                     {kStatusLampRow + 1, kStatusLampColumn},
                     {kStatusLampRow + 1, kStatusLampColumn + 1}});
  pc::TitleField(kSongNameRow, kSongNameFirst, kSongNameWidth);
  for (int i = 0; i < 31; ++i) {
    if (i < 15)
      PutText(MODAIN[i].name, 16, i + 13, kNameWidth);
    else
      PutText(MODAIN[i].name, 48, i - 2, kNameWidth);
  }
  PutText(MODHD, kSongNameFirst + 1, kSongNameRow + 1, kSongNameWidth);
  PutText(HexByte(MODINF->songLength), kLengthField + 1, kTrackRow + 1, 2);
  PutText("00", kTrackField + 1, kTrackRow + 1, 2);
  // The screen image shows every bar full; empty them from their far ends.
  for (int k = kPairCells - 1; k >= 0; --k) {
    if (k < kBarCells)
      for (const Meter& m : kMeters) PutBarCell(m, k, ' ');
    PutCode(kPairRow, PairColumn(0, k), ' ');
    PutCode(kPairRow, PairColumn(1, k), ' ');
    pc::DelayMs(10);
  }
}

void ShowPosition() {
  PutText(HexByte(Player.row), kRowField + 1, kPositionRow + 1, 2);
  PutText(HexByte(static_cast<uint8_t>(Player.orderPos)), kTrackField + 1, kTrackRow + 1, 2);
  FrameDrawn();
}

void ShowChannelSample(int channel) {
  if (channel < 0 || channel > 3) return;
  const Meter& m = kMeters[channel];
  const uint8_t index = Channels[channel].sampleIndex;
  // 31 (none selected) shows as an empty name.
  const char* name = index < 31 ? MODAIN[index].name : "";
  const int n = NameLength(name, kNameWidth);
  PutText(kBlankName, m.nameFirst + 1, m.nameRow + 1, kNameWidth);
  if (m.rightAligned)
    PutText(name, m.nameFirst + kNameWidth + 1 - n, m.nameRow + 1, n);
  else
    PutText(name, m.nameFirst + 1, m.nameRow + 1, kNameWidth);
}

void DrawChannelLevel(int channel) {
  if (channel < 0 || channel > 3) return;
  const Meter& m = kMeters[channel];
  // A level above the bar's 16 cells (a sample volume above 64) draws the
  // full bar; vuShown stays the number of cells drawn.
  const int level = Channels[channel].vuLevel < kBarCells ? Channels[channel].vuLevel : kBarCells;
  const int shown = vuShown[channel] < kBarCells ? vuShown[channel] : kBarCells;
  for (int j = shown - 1; j >= level; --j) PutBarCell(m, j, ' ');
  for (int j = shown; j < level; ++j) PutBarCell(m, j, kBar);
  vuShown[channel] = static_cast<uint8_t>(level);
  if (vuShown[channel] >= 14 && peakShown[channel] == 0) {
    PutLamp(m, kLampLit);
    peakShown[channel] = 1;
  } else if (vuShown[channel] < 14 && peakShown[channel] == 1) {
    PutLamp(m, kLampUnlit);
    peakShown[channel] = 0;
  }
}

void DrawPairLevels() {
  for (int side = 0; side < 2; ++side) {
    // Levels above 32 draw the full bar, as for the channel meters.
    const int level = PairLevel[side] < kPairCells ? PairLevel[side] : kPairCells;
    const int shown = PairShown[side] < kPairCells ? PairShown[side] : kPairCells;
    for (int j = shown - 1; j >= level; --j) PutCode(kPairRow, PairColumn(side, j), ' ');
    for (int j = shown; j < level; ++j) PutCode(kPairRow, PairColumn(side, j), kBar);
    PairShown[side] = static_cast<uint8_t>(level);
  }
  FrameDrawn();
}

void ResetDisplayMemories() {
  vuShown = {};
  peakShown = {};
  PairShown = {};
}
