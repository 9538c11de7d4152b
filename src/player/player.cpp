// PlayModule: start-up, the one-sample-per-pass loop, the streaming into the
// play buffer in step with the voice driver, and the drain. What each pass
// mixes is in mixer.cpp.
#include "player/player.h"

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "module/module.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "player/mixer.h"
#include "screen/display.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "sound/sound.h"

namespace {

constexpr uint16_t kNoMarker = 0xFFFF;
constexpr uint8_t kLampMixing = 1, kLampWaiting = 2;

// The per-module start values that live for one call only.
void StartValues() {
  Player.orderPos = -1;
  Player.row = 63;
  Player.pattern = 0;
  Player.noWait = 0;
  Player.rowSampleCount = 0;
  Player.tickSampleCount = 0;
  Player.writePos = kFirstHalfStart;
  for (ChannelState& ch : Channels) {
    ch.enabled = 1;
    ch.heldValue = 127;
    ch.mixVolume = 0;
    ch.stepInt = ch.stepFrac = 0;
    ch.posInt = ch.posFrac = 0;
    ch.sampleEnd = ch.loopBegin = ch.loopEnd = 0;
    // The previous module's blocks are gone: no channel may keep them.
    ch.sampleData = nullptr;
    ch.sampleSize = 0;
  }
  ForgetRowsPlayed();
}

// The start speed (5 in PAL timing, 6 otherwise) and its timing.
void StartSpeed() {
  Speed = PalMode ? 5 : 6;
  RecomputeTiming();
}

// The channels' start values for a module (the display memories apart).
void ChannelStartValues() {
  for (ChannelState& ch : Channels) {
    ch.vuLevel = 0;
    ch.sampleIndex = 31;
    ch.pendingPeriod = 0;
    ch.step = 0.0f;
    ch.stepComputed = 0;
    ch.portaTarget = 113;
  }
  PairLevel = {0, 0};
}

uint8_t UpperCase(uint8_t code) { return code >= 'a' && code <= 'z' ? static_cast<uint8_t>(code - 32) : code; }

// Reads one waiting key and acts on it.
KeyOutcome ActOnKey(uint8_t* playBuffer) { return HandleKey(UpperCase(pc::ReadKey()), playBuffer); }

// Waits at the end of a half until the driver reports v, halting between the
// tests. A waiting key abandons the wait: it is acted on and the status word
// keeps what the driver stored.
[[gnu::noinline]] StoreOutcome WaitForDriver(uint8_t* playBuffer, uint16_t v) {
  SetStatusLamp(kLampWaiting);
  while (StatusWord.load() != v) {
    if (pc::KeyWaiting())
      return ActOnKey(playBuffer) == KeyOutcome::EndPlaying ? StoreOutcome::EndPlaying : StoreOutcome::KeyContinue;
    pc::Halt();
  }
  SetStatusLamp(kLampMixing);
  StatusWord.store(kNoMarker);
  return StoreOutcome::Stored;
}

// The drain's waits: no key poll, no lamp, whatever noWait says.
void WaitPlain(uint16_t v) {
  while (StatusWord.load() != v) pc::Halt();
}

// One past the last sample of the half that holds writePos.
inline uint16_t HalfEnd(uint16_t writePos) { return writePos < kFirstHalfEnd ? kFirstHalfEnd : kSecondHalfEnd; }

inline uint32_t PassesToLimit(uint16_t count, uint16_t limit) {
  return count < limit ? static_cast<uint32_t>(limit - count) : 1;
}

}  // namespace

// writePos has reached the end of the first half: on to the second. The
// first time the first half is full, the paused output starts instead of a
// wait; true when the caller is to wait for the driver.
static bool EnterSecondHalf() {
  Player.writePos = kSecondHalfStart;
  if (!Player.awaitingStart) return true;
  Player.awaitingStart = 0;
  VoiceContinue();
  return false;
}

StoreOutcome StoreSample(uint8_t* playBuffer, uint8_t value) {
  playBuffer[Player.writePos] = value;
  ++Player.writePos;
  if (Player.writePos == kFirstHalfEnd) {
    if (EnterSecondHalf() && !Player.noWait) return WaitForDriver(playBuffer, 2);
  } else if (Player.writePos >= kSecondHalfEnd) {
    Player.writePos = kFirstHalfStart;
    if (!Player.noWait) return WaitForDriver(playBuffer, 1);
  }
  return StoreOutcome::Stored;
}

LoopEnd RunMainLoop(uint8_t* playBuffer, uint64_t passLimit) {
  for (uint64_t pass = 0; pass < passLimit; ++pass) {
    // A row start, or a tick.
    if (Player.rowSampleCount == 0) {
      if (!AdvanceRow()) return LoopEnd::SongEnded;
      if (ScreenOn) ShowPosition();
      if (pc::KeyWaiting() && ActOnKey(playBuffer) == KeyOutcome::EndPlaying) return LoopEnd::EndPlaying;
      if (!ChannelPass()) return LoopEnd::SongEnded;
    } else if (Player.tickSampleCount == 0) {
      Tick();
    }
    // The passes after this one that start no row and run no tick, and whose
    // samples do not end a half, are mixed in one run; the last pass of the
    // stretch takes the count, mix-and-store and row count below.
    uint32_t run = std::min({PassesToLimit(Player.rowSampleCount, Player.samplesPerRow),
                             PassesToLimit(Player.tickSampleCount, Player.samplesPerTick),
                             static_cast<uint32_t>(HalfEnd(Player.writePos) - Player.writePos)});
    if (passLimit - pass < run) run = static_cast<uint32_t>(passLimit - pass);
    if (run > 1) {
      const uint32_t early = run - 1;
      MixRun(playBuffer + Player.writePos, early);
      Player.writePos = static_cast<uint16_t>(Player.writePos + early);
      Player.tickSampleCount = static_cast<uint16_t>(Player.tickSampleCount + early);
      Player.rowSampleCount = static_cast<uint16_t>(Player.rowSampleCount + early);
      pass += early;
    }
    for (;;) {
      // The tick count.
      if (++Player.tickSampleCount == Player.samplesPerTick) Player.tickSampleCount = 0;
      // Mix one sample and store it.
      const StoreOutcome stored = StoreSample(playBuffer, MixSample());
      if (stored == StoreOutcome::Stored) break;
      if (stored == StoreOutcome::EndPlaying) return LoopEnd::EndPlaying;
      // A key ended the wait: the current row's cells once more, then on
      // with the tick count, the next half filled at once.
      if (!ChannelPass()) return LoopEnd::SongEnded;
    }
    // The row count.
    if (++Player.rowSampleCount == Player.samplesPerRow) Player.rowSampleCount = 0;
  }
  return LoopEnd::PassLimit;
}

void Drain(uint8_t* playBuffer) {
  // The last sample stored, in the ring of the two halves.
  const uint16_t w = Player.writePos;
  const uint8_t fill = w == kSecondHalfStart  ? playBuffer[kFirstHalfEnd - 1]
                       : w == kFirstHalfStart ? playBuffer[kSecondHalfEnd - 1]
                                              : playBuffer[w - 1];
  // A half at a time: the same bytes and the same waits as one store a pass.
  while (Player.writePos < kSecondHalfEnd) {
    const uint16_t end = HalfEnd(Player.writePos);
    std::memset(playBuffer + Player.writePos, fill, end - Player.writePos);
    Player.writePos = end;
    if (Player.writePos == kFirstHalfEnd && EnterSecondHalf()) {
      WaitPlain(2);
      StatusWord.store(kNoMarker);
    }
  }
  // The driver plays the song's end and the tail up to the end of the second
  // half. Once it has moved into the second half for this last time (marker
  // 1 after a reset status word; a stale value proves nothing), the first
  // half gets the fill value as well: a host's audio device renders ahead of
  // the program, and would otherwise replay the old music there in the
  // moment between the last marker and the stop.
  if (StatusWord.load() == kNoMarker) {
    while (StatusWord.load() == kNoMarker) pc::Halt();
    if (StatusWord.load() == 1) {
      StatusWord.store(kNoMarker);
      std::memset(playBuffer + kFirstHalfStart, fill, kFirstHalfEnd - kFirstHalfStart);
    }
  }
  WaitPlain(2);
}

void ResetPlayState() {
  StartValues();
  StartSpeed();
  Player.awaitingStart = 1;
  PlayResult = 1;
  ChannelStartValues();
}

uint8_t PlayModule(uint8_t* playBuffer) {
  StartValues();
  if (ScreenOn) ShowIntroduction();
  StartSpeed();
  StartOutput(playBuffer);
  Player.awaitingStart = 1;
  PlayResult = 1;
  ChannelStartValues();
  if (ScreenOn) ResetDisplayMemories();

  if (RunMainLoop(playBuffer) == LoopEnd::SongEnded) Drain(playBuffer);
  VoiceStop();
  VoiceTerminate();
  return PlayResult;
}
