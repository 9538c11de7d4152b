// The key table: what each key does to the engine and to the screen.
#include "screen/keys.h"

#include "app/settings.h"
#include "module/module.h"
#include "pc/vga.h"
#include "player/player.h"
#include "screen/display.h"
#include "screen/layout.h"
#include "screen/screen.h"
#include "sound/sound.h"

using namespace layout;

namespace {

void ToggleChannel(int channel) {
  ChannelState& ch = Channels[channel];
  ch.enabled = static_cast<uint8_t>(1 - ch.enabled);
  if (ch.enabled == 0) {
    ch.stepInt = 0;
    ch.stepFrac = 0;
  }
  if (!ScreenOn) return;
  // The peak lamp in colour 1 while the channel plays, 0 (invisible) while muted.
  const Meter& m = kMeters[channel];
  uint8_t* video = pc::VideoMemory();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) video[CellOffset(m.upperRow + r, m.lampColumn + c) + 1] = ch.enabled;
  FrameDrawn();
}

void ChangeRate(int delta, uint8_t* playBuffer) {
  int rate = SamplingRate + delta;
  if (rate > kMaxSamplingRate) rate = kMaxSamplingRate;
  if (rate < kMinSamplingRate) rate = kMinSamplingRate;
  SamplingRate = static_cast<uint16_t>(rate);
  WriteTimeConstants(playBuffer);
  RecomputeTiming();
}

void MovePosition(int delta) {
  const int length = MODINF ? MODINF->songLength : 0;
  int pos = static_cast<uint8_t>(Player.orderPos) + delta;
  if (delta > 0 && pos >= length) pos = length - 1;
  // A song of length 0 has no last position; stay at the first.
  if (pos < 0) pos = 0;
  Player.orderPos = static_cast<int8_t>(pos);
  Player.row = 0;
  Player.pattern = PatternAtPosition(Player.orderPos);
}

}  // namespace

KeyOutcome HandleKey(uint8_t code, uint8_t* playBuffer) {
  if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 32);
  switch (code) {
    case '1':
    case '2':
    case '3':
    case '4': ToggleChannel(code - '1'); break;
    case 'N':
      Player.noWait = static_cast<uint8_t>(1 - Player.noWait);
      SetStatusLamp(Player.noWait ? 4 : 1);
      break;
    case 'P':  // also cursor down, scan code 80
      PalMode = static_cast<uint8_t>(1 - PalMode);
      // PAL at Speed 1 keeps Speed 1: a row of no ticks has no timing. At 255
      // NTSC keeps 255 rather than wrap to 0.
      if (PalMode) {
        if (Speed > 1) --Speed;
      } else if (Speed < 255) {
        ++Speed;
      }
      RecomputeTiming();
      break;
    case '*': ChangeRate(+100, playBuffer); break;
    case '/': ChangeRate(-100, playBuffer); break;
    case '+': MovePosition(+1); break;
    case '-': MovePosition(-1); break;
    case 27:  // Esc
      PlayResult = 0;
      return KeyOutcome::EndPlaying;
    case 59:  // ";", and F1 (0 then scan code 59)
      return KeyOutcome::EndPlaying;
    default:  // 0, the first code of an extended key, and everything else
      break;
  }
  return KeyOutcome::Continue;
}
