// Rows and ticks: what each channel does when a row starts and at every
// effect tick, plus the timing and the pitch they feed.
#include <algorithm>
#include <bitset>
#include <climits>

#include "app/settings.h"
#include "module/module.h"
#include "pc/render_end.h"
#include "player/player.h"
#include "screen/display.h"

namespace {

// ---- Where the song starts over ---------------------------------------------
// The rows played in this pass through the song, so that a render can end
// where a jump back (effect B or D) lands on one of them. Indexed by the
// position and the row as bytes: every value either can hold has its bit,
// including positions beyond the order list and rows above 63 (which no row
// start lands on: the advance wraps them), so no value needs a rule of its own.
std::bitset<256 * 256> RowsPlayed;
unsigned Repeats = 0;  // landings on a played row in this module

// The position as the sequencer itself last left it (the advance, B, D).
// When the next advance finds it elsewhere, a key ("+", "-") moved it: the
// user chose what to hear, so the rows played before are forgotten rather
// than taken for a jump back.
struct Position {
  int8_t orderPos;
  uint8_t row;
};
Position LastSequenced{-1, 63};

void RememberSequencedPosition() { LastSequenced = {Player.orderPos, Player.row}; }

size_t RowIndex() { return static_cast<size_t>(static_cast<uint8_t>(Player.orderPos)) * 256 + Player.row; }

// A row start has reached its row; false when the song ends there because
// the row was played in this pass and the stand-in says the render ends.
bool LandOnRow() {
  const size_t at = RowIndex();
  if (RowsPlayed.test(at)) {
    if (Repeats < UINT_MAX) ++Repeats;
    if (pc::EndAtRepeat(Repeats)) return false;
    RowsPlayed.reset();  // playing on: a new pass starts at this row
  }
  RowsPlayed.set(at);
  RememberSequencedPosition();
  return true;
}

struct Cell {
  uint8_t sample = 0;   // 0 = none
  uint16_t period = 0;  // 0 = no note
  uint8_t effect = 0;
  uint8_t param = 0;
};

// The channel's cell at the current song position. Positions that name no
// part of the module read as an empty cell: a row above 63 (left by a D
// parameter above 64), a position beyond the order list (kNoPattern) and a
// pattern number whose block was never loaded.
Cell ReadCell(int channel) {
  if (Player.row > 63 || Player.pattern >= PATTERNS.size()) return {};
  const uint8_t* block = PATTERNS[Player.pattern];
  if (!block) return {};
  const uint8_t* b = block + Player.row * 16 + channel * 4;
  Cell cell;
  cell.sample = static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
  cell.period = static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
  cell.effect = b[2] & 0x0F;
  cell.param = b[3];
  return cell;
}

// The arpeggio's notes stay within the 36 notes of the table: a note past
// the highest one plays the highest note (113).
int16_t ArpeggioPeriod(int index) { return static_cast<int16_t>(PeriodTable[std::min(index, 35)]); }

void NotePairUpdate(int c) {
  if (c == 1 || c == 2) PairLevel[0] = static_cast<uint8_t>(Channels[1].vuLevel + Channels[2].vuLevel);
  if (c == 0 || c == 3) PairLevel[1] = static_cast<uint8_t>(Channels[0].vuLevel + Channels[3].vuLevel);
}

void VolumePairUpdate(int c) {
  if (c == 0 || c == 2) PairLevel[0] = static_cast<uint8_t>((Channels[0].mixVolume + Channels[2].mixVolume) / 4);
  if (c == 1 || c == 3) PairLevel[1] = static_cast<uint8_t>((Channels[1].mixVolume + Channels[3].mixVolume) / 4);
}

void SelectSample(int c, uint8_t index) {
  ChannelState& ch = Channels[c];
  const SampleRecord& rec = MODAIN[index];
  ch.sampleIndex = index;
  if (ScreenOn) ShowChannelSample(c);
  ch.sampleData = SAMPLES[index];
  ch.sampleSize = ch.sampleData ? SampleBlockSize[index] : 0;
  ch.sampleEnd = rec.length;
  ch.loopBegin = rec.loopStart;
  ch.loopEnd = rec.loopLength == kNoLoop ? kNoLoop : static_cast<uint16_t>(rec.loopStart + rec.loopLength);
}

// stepInt and stepFrac from the stored single-precision step.
void TakeStep(ChannelState& ch) {
  ch.stepInt = static_cast<uint16_t>(ch.step);
  ch.stepFrac = static_cast<uint16_t>((ch.step - static_cast<float>(ch.stepInt)) * 65536.0f);
}

// The driver limits SamplingRate to 4000..22000; the engine clamps again so
// that no setting can make it divide by zero or overflow its counters.
uint16_t EngineRate() { return std::clamp<uint16_t>(SamplingRate, kMinSamplingRate, kMaxSamplingRate); }

// Row start of one channel; false when its effect ended the song.
bool RowStartChannel(int c) {
  ChannelState& ch = Channels[c];
  if (!ch.enabled) return true;

  // Back to the base note that arpeggio or vibrato left pending.
  if (ch.pendingPeriod != 0) {
    ch.period = static_cast<int16_t>(ch.pendingPeriod);
    ch.pendingPeriod = 0;
    UpdatePitch(ch);
  }

  // The cell.
  const Cell cell = ReadCell(c);
  const uint8_t x = cell.param;

  // The sample. A sample number above 31 names no record and is ignored, as
  // if the cell named none.
  if (cell.sample != 0 && cell.sample <= 31 && MODAIN) {
    const uint8_t index = static_cast<uint8_t>(cell.sample - 1);
    if (index != ch.sampleIndex) SelectSample(c, index);
    ch.mixVolume = MODAIN[index].volume;
    ch.vuLevel = ch.mixVolume / 4;
    NotePairUpdate(c);
  }

  // The note.
  if (cell.period != 0) {
    if (cell.effect != 3) {
      ch.vibratoPos = 0;
      // A step is computed afresh also when none has been computed in this
      // module yet: period carries over from the previous module while the
      // step starts at 0.0, and a note on the old period must not be silent.
      if (static_cast<int16_t>(cell.period) != ch.period || !ch.stepComputed) {
        ch.period = static_cast<int16_t>(cell.period);
        UpdatePitch(ch);
      }
      TakeStep(ch);  // again, also after a mute cleared the fixed-point step
      ch.posInt = 0;
      ch.posFrac = 0;
    }
    ch.vuLevel = ch.mixVolume / 4;
    NotePairUpdate(c);
  }

  // The row effect.
  switch (cell.effect) {
    case 0x0:  // arpeggio: set up the base note
      if (x != 0) {
        ch.arpPhase = 0;
        ch.effectBase = static_cast<int16_t>(NearestPeriodIndex(ch.period));
        ch.pendingPeriod = PeriodTable[ch.effectBase];
      }
      break;
    case 0x3:  // tone portamento: the note is the target
      if (cell.period != 0) ch.portaTarget = static_cast<int16_t>(cell.period);
      break;
    case 0x4:  // vibrato: around the period the row starts with
      ch.effectBase = ch.period;
      ch.pendingPeriod = static_cast<uint16_t>(ch.period);
      ch.vibratoPos = 0;
      break;
    case 0xB:  // position jump: the next row start moves to row 0 of position x
      Player.orderPos = static_cast<int8_t>(x - 1);
      Player.row = 63;
      RememberSequencedPosition();
      break;
    case 0xC:  // set volume
      ch.mixVolume = std::min<uint8_t>(x, 64);
      ch.vuLevel = ch.mixVolume / 4;
      VolumePairUpdate(c);
      break;
    case 0xD:  // pattern break: the next row start plays row x of the next position
      if (x == 0) {
        Player.row = 63;
      } else {
        Player.row = static_cast<uint8_t>(x - 1);
        Player.orderPos = static_cast<int8_t>(Player.orderPos + 1);
        if (static_cast<uint8_t>(Player.orderPos) >= (MODINF ? MODINF->songLength : 0)) return false;
        Player.pattern = PatternAtPosition(Player.orderPos);
      }
      RememberSequencedPosition();
      break;
    case 0xF:  // set speed
      if (x != 0) {
        Speed = PalMode ? static_cast<uint8_t>(x - 1) : x;
        if (Speed == 0) return false;
        if (Speed > 31) Speed = 6;
        RecomputeTiming();
      }
      break;
    default:  // 1, 2, 5..10, 14: nothing at the row start
      break;
  }
  return true;
}

// Tick effect of one enabled channel.
void TickChannel(int c) {
  ChannelState& ch = Channels[c];
  const Cell cell = ReadCell(c);
  const uint8_t x = cell.param;
  const int xh = x >> 4, xl = x & 15;
  switch (cell.effect) {
    case 0x0:  // arpeggio: base, base + xh, base + xl in turn
      if (x == 0) return;
      // A base that is no note of the table does nothing, not even the pitch
      // update: the closing 0 (a period below 57, or no note yet since the
      // program started) or a vibrato's base period still in effectBase (the
      // row start that sets the base was skipped, by a mute or because an
      // earlier channel's B or D moved the position).
      if (ch.effectBase < 0 || ch.effectBase > 35) return;
      switch (ch.arpPhase) {
        case 1:
          ch.period = ArpeggioPeriod(ch.effectBase + xh);
          ch.arpPhase = 2;
          break;
        case 2:
          ch.period = ArpeggioPeriod(ch.effectBase + xl);
          ch.arpPhase = 0;
          break;
        default:
          ch.period = ArpeggioPeriod(ch.effectBase);
          ch.arpPhase = 1;
          break;
      }
      break;
    case 0x1:  // slide up, no higher than period 113
      ch.period = static_cast<int16_t>(ch.period - x);
      if (ch.period < 113) ch.period = 113;
      break;
    case 0x2:  // slide down, no limit
      ch.period = static_cast<int16_t>(ch.period + x);
      break;
    case 0x3: {  // tone portamento: toward the target, stopping on it
      if (ch.period == ch.portaTarget) return;
      int p = ch.period;
      if (p > ch.portaTarget)
        p = std::max<int>(p - x, ch.portaTarget);
      else
        p = std::min<int>(p + x, ch.portaTarget);
      ch.period = static_cast<int16_t>(p);
      break;
    }
    case 0x4: {  // vibrato around effectBase
      const int16_t product = static_cast<int16_t>(VibratoSine[(ch.vibratoPos >> 2) & 31] * xl);
      ch.period = static_cast<int16_t>(ch.effectBase + (product >> 5));
      ch.vibratoPos = static_cast<int16_t>(ch.vibratoPos + 2 * xh);
      break;
    }
    case 0xA:  // volume slide: up by xh, then down by xl, within 0..64
      ch.mixVolume = static_cast<uint8_t>(ch.mixVolume + xh);
      if (ch.mixVolume > 64) ch.mixVolume = 64;
      ch.mixVolume = static_cast<uint8_t>(ch.mixVolume - xl);
      if (ch.mixVolume > 64) ch.mixVolume = 0;
      return;
    default:  // 5..9, B..F: nothing at a tick
      return;
  }
  UpdatePitch(ch);
}

}  // namespace

uint16_t PatternAtPosition(int8_t orderPos) {
  const uint8_t pos = static_cast<uint8_t>(orderPos);
  if (pos >= 128 || !MODINF) return kNoPattern;
  return MODINF->orderList[pos];
}

void RecomputeTiming() {
  // Speed 0 has no timing (the key "P" after F01): it plays as Speed 1.
  if (Speed == 0) Speed = 1;
  const double tickRate = 50.5 / Speed;
  const double perRow = std::min(static_cast<double>(EngineRate()) / tickRate, 65535.0);
  Player.samplesPerRow = static_cast<uint16_t>(perRow);
  Player.samplesPerTick = Speed >= 2 ? static_cast<uint16_t>(Player.samplesPerRow / (Speed - 1)) : Player.samplesPerRow;
  // A count already past its new limit would run through 65536 before it
  // came back to 0 (seconds without a row or a tick): restart it at once.
  if (Player.rowSampleCount >= Player.samplesPerRow) Player.rowSampleCount = 0;
  if (Player.tickSampleCount >= Player.samplesPerTick) Player.tickSampleCount = 0;
}

void UpdatePitch(ChannelState& ch) {
  // A period of 0 or below (no note yet since the program started, an
  // arpeggio or vibrato below the table) has no frequency: keep the step.
  if (ch.period <= 0) return;
  const int32_t frequency = 35795465 / (10 * static_cast<int32_t>(ch.period));
  ch.step = static_cast<float>(frequency) / static_cast<float>(EngineRate());
  TakeStep(ch);
  ch.stepComputed = 1;
}

int NearestPeriodIndex(int16_t period) {
  int best = 0;
  uint16_t bestDistance = 0xFFFF;
  for (int i = 0; i < static_cast<int>(PeriodTable.size()); ++i) {
    const int difference = period - PeriodTable[i];
    const uint16_t distance = static_cast<uint16_t>(difference < 0 ? -difference : difference);
    if (i == 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

void ForgetRowsPlayed() {
  RowsPlayed.reset();
  Repeats = 0;
  RememberSequencedPosition();
}

bool AdvanceRow() {
  if (Player.orderPos != LastSequenced.orderPos || Player.row != LastSequenced.row) {
    RowsPlayed.reset();  // moved by a key: a pass from the row it chose
    RowsPlayed.set(RowIndex());
  }
  Player.row = static_cast<uint8_t>(Player.row + 1);
  if (Player.row > 63) {
    Player.row = 0;
    Player.orderPos = static_cast<int8_t>(Player.orderPos + 1);
    if (static_cast<uint8_t>(Player.orderPos) >= (MODINF ? MODINF->songLength : 0)) return false;
    Player.pattern = PatternAtPosition(Player.orderPos);
  }
  return LandOnRow();
}

bool ChannelPass() {
  for (int c = 0; c < 4; ++c)
    if (!RowStartChannel(c)) return false;
  return true;
}

void Tick() {
  for (int c = 0; c < 4; ++c) {
    if (ScreenOn) DrawChannelLevel(c);
    if (Channels[c].enabled) TickChannel(c);
    if (Channels[c].vuLevel > 0) --Channels[c].vuLevel;
  }
  if (ScreenOn) {
    DrawPairLevels();
    for (uint8_t& level : PairLevel)
      if (level > 0) --level;
  }
}
