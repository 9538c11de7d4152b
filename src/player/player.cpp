// PlayModule: start-up, the one-sample-per-pass loop, the mixer and the
// streaming into the play buffer in step with the voice driver.
#include "player/player.h"

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "module/module.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "screen/display.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "sound/sound.h"

namespace {

constexpr uint16_t kNoMarker = 0xFFFF;
constexpr uint8_t kLampMixing = 1, kLampWaiting = 2;

// Start-up step 1: the values that live for one call only.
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

// Start-up step 3.
void StartSpeed() {
  Speed = PalMode ? 5 : 6;
  RecomputeTiming();
}

// Start-up step 6 (without the display memories).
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

// The byte a channel reads at position n: the sample byte, or silence (0)
// at and past the end of its data block, including a channel without data.
inline int SampleByte(const ChannelState& ch, uint32_t n) { return n < ch.sampleSize ? ch.sampleData[n] : 0; }

// One channel's contribution to one output sample.
inline int MixChannel(ChannelState& ch) {
  const uint32_t frac = static_cast<uint32_t>(ch.posFrac) + ch.stepFrac;
  const uint32_t carry = frac >> 16;
  ch.posFrac = static_cast<uint16_t>(frac);
  if (carry == 0 && ch.stepInt == 0) return ch.heldValue;  // still on the same byte

  // The position is summed in 32 bits: a sum past 65535 lies beyond every
  // block's end, so it never wraps back into the data. A loop restarts as
  // usual; a one-shot stops, reads silence and holds its position at 65535.
  uint32_t n = static_cast<uint32_t>(ch.posInt) + ch.stepInt + carry;
  if (n >= ch.loopEnd && ch.loopEnd != kNoLoop) {
    n = ch.loopBegin;  // the loop restarts exactly at its start, the overshoot dropped
    ch.posFrac = 0;
  } else if (n >= ch.sampleEnd) {
    ch.stepInt = 0;  // stopped: from the next sample on it holds its value
    ch.stepFrac = 0;
  }
  const int value = ((SampleByte(ch, n) * static_cast<int8_t>(ch.mixVolume)) >> 6) + 128;
  ch.heldValue = static_cast<uint8_t>(value);
  ch.posInt = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
  return value;
}

// MixChannel for n passes in a row, adding each contribution to sum[] (or
// storing it, for the first channel). The same arithmetic with the state in
// locals and without a branch on whether the position moved (for steps
// below 1 that test goes either way from pass to pass); a pass that reaches
// the loop end or the sample end goes through MixChannel itself.
template <bool First>
inline void Put(int16_t* sum, uint32_t i, int v) {
  sum[i] = static_cast<int16_t>(First ? v : sum[i] + v);
}

// A constant contribution for passes i..n-1 (a loop of its own, for the vectoriser).
template <bool First>
[[gnu::noinline]] void PutConstant(int16_t* sum, uint32_t i, uint32_t n, int value) {
  for (; i < n; ++i) Put<First>(sum, i, value);
}

template <bool First>
void MixPassesChecked(ChannelState& ch, int16_t* sum, uint32_t i, uint32_t n) {
  const uint32_t stepInt = ch.stepInt, stepFrac = ch.stepFrac;
  const uint32_t boundary = ch.loopEnd != kNoLoop ? std::min(ch.loopEnd, ch.sampleEnd) : ch.sampleEnd;
  const int8_t* data = ch.sampleData;
  const uint32_t size = ch.sampleSize;
  const int volume = static_cast<int8_t>(ch.mixVolume);
  uint32_t pos = ch.posInt, frac = ch.posFrac;
  int held = ch.heldValue;
  for (; i < n; ++i) {
    const uint32_t f = frac + stepFrac;
    const uint32_t advance = stepInt + (f >> 16);
    const uint32_t next = pos + advance;
    int v;
    if (advance != 0 && next >= boundary) {
      ch.posInt = static_cast<uint16_t>(pos);
      ch.posFrac = static_cast<uint16_t>(frac);
      ch.heldValue = static_cast<uint8_t>(held);
      v = MixChannel(ch);
      // The rest of the run carries on from what MixChannel left (a stop is
      // taken up by the next run).
      pos = ch.posInt;
      frac = ch.posFrac;
      held = ch.heldValue;
      if (ch.stepInt == 0 && ch.stepFrac == 0) {
        Put<First>(sum, i, v);
        PutConstant<First>(sum, i + 1, n, held);
        return;
      }
    } else {
      frac = f & 0xFFFF;
      const int byte = next < size ? data[next] : 0;
      const int fresh = ((byte * volume) >> 6) + 128;
      v = advance != 0 ? fresh : held;
      held = v & 0xFF;
      pos = next;
    }
    Put<First>(sum, i, v);
  }
  ch.posInt = static_cast<uint16_t>(pos);
  ch.posFrac = static_cast<uint16_t>(frac);
  ch.heldValue = static_cast<uint8_t>(held);
}

template <bool First>
void MixChannelRun(ChannelState& ch, int16_t* sum, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    const uint32_t stepInt = ch.stepInt, stepFrac = ch.stepFrac;
    if (stepInt == 0 && stepFrac == 0) {  // idle, stopped or muted: a constant
      PutConstant<First>(sum, i, n, ch.heldValue);
      return;
    }
    const uint32_t boundary = ch.loopEnd != kNoLoop ? std::min(ch.loopEnd, ch.sampleEnd) : ch.sampleEnd;
    const int volume = static_cast<int8_t>(ch.mixVolume);
    // The common case goes through a tight loop: a volume of 0..64 (so a
    // fresh value fits a byte and a held value equals the value of the byte
    // the position stands on) and data up to the loop or sample end.
    if (volume < 0 || volume > 64 || boundary > ch.sampleSize) {
      MixPassesChecked<First>(ch, sum, i, n);
      return;
    }
    if (ch.loopEnd != kNoLoop && ch.loopBegin >= ch.loopEnd && ch.posInt == ch.loopBegin) {
      // A loop that starts at or past its end (a channel with no sample yet
      // has both at 0): every move lands on the loop start again with no
      // fraction, so every move gives the same value.
      const int moved = ((SampleByte(ch, ch.loopBegin) * volume) >> 6) + 128;
      int held = ch.heldValue;
      uint32_t frac = ch.posFrac;
      for (; i < n; ++i) {
        frac += stepFrac;
        if (stepInt != 0 || frac > 0xFFFF) {
          frac = 0;
          held = moved;
        }
        Put<First>(sum, i, held);
      }
      ch.posFrac = static_cast<uint16_t>(frac);
      ch.heldValue = static_cast<uint8_t>(held);
      return;
    }
    if (ch.posInt < boundary) {
      const uint32_t step = stepInt << 16 | stepFrac;
      uint32_t p = static_cast<uint32_t>(ch.posInt) << 16 | ch.posFrac;
      if (stepInt == 0) {  // until the first carry the channel holds its value
        for (; i < n && (p & 0xFFFF) + stepFrac < 0x10000; ++i) {
          p += step;
          Put<First>(sum, i, ch.heldValue);
        }
      }
      // A loop inside the data restarts in the loop itself: a pass that
      // reaches the loop end goes on at the loop start with no fraction.
      if (ch.loopEnd != kNoLoop && ch.loopBegin < ch.loopEnd && ch.loopEnd <= ch.sampleEnd) {
        if (i < n) {
          const int8_t* data = ch.sampleData;
          const uint32_t end = static_cast<uint32_t>(ch.loopEnd) << 16;
          const uint32_t begin = static_cast<uint32_t>(ch.loopBegin) << 16;
          int v = 0;
          for (; i < n; ++i) {
            p += step;
            if (p >= end) p = begin;
            v = ((data[p >> 16] * volume) >> 6) + 128;
            Put<First>(sum, i, v);
          }
          ch.heldValue = static_cast<uint8_t>(v);
        }
        ch.posInt = static_cast<uint16_t>(p >> 16);
        ch.posFrac = static_cast<uint16_t>(p);
        return;
      }
      // From the first move on, every pass contributes the value of the byte
      // under the position, as long as the new position stays below the
      // end: k * step < end - p.
      const uint64_t room = (static_cast<uint64_t>(boundary) << 16) - p - 1;
      const uint32_t fast = static_cast<uint32_t>(std::min<uint64_t>(n - i, room / step));
      if (fast > 0) {
        const int8_t* data = ch.sampleData;
        int v = 0;
        for (const uint32_t stop = i + fast; i < stop; ++i) {
          p += step;
          v = ((data[p >> 16] * volume) >> 6) + 128;
          Put<First>(sum, i, v);
        }
        ch.heldValue = static_cast<uint8_t>(v);
      }
      ch.posInt = static_cast<uint16_t>(p >> 16);
      ch.posFrac = static_cast<uint16_t>(p);
    }
    // The pass that reaches the loop or sample end (or starts past it) goes
    // through the one-pass mixer; then on with the tight loop.
    if (i < n) {
      Put<First>(sum, i, MixChannel(ch));
      ++i;
    }
  }
}

// Mixes `count` output samples straight into the play buffer, for a run of
// passes that start no row, run no tick and end no half: the same sums as
// MixSample pass by pass, worked channel by channel.
void MixRun(uint8_t* out, uint32_t count) {
  constexpr uint32_t kChunk = 512;
  int16_t sum[kChunk];
  while (count > 0) {
    const uint32_t n = count < kChunk ? count : kChunk;
    MixChannelRun<true>(Channels[0], sum, n);
    for (int c = 1; c < 4; ++c) MixChannelRun<false>(Channels[c], sum, n);
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(static_cast<uint16_t>(sum[i]) >> 2);
    out += n;
    count -= n;
  }
}

// One past the last sample of the half that holds writePos.
inline uint16_t HalfEnd(uint16_t writePos) { return writePos < kFirstHalfEnd ? kFirstHalfEnd : kSecondHalfEnd; }

inline uint32_t PassesToLimit(uint16_t count, uint16_t limit) {
  return count < limit ? static_cast<uint32_t>(limit - count) : 1;
}

}  // namespace

uint8_t MixSample() {
  const int sum = MixChannel(Channels[0]) + MixChannel(Channels[1]) + MixChannel(Channels[2]) +
                  MixChannel(Channels[3]);
  return static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 2);
}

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
    // 1. Row start, or 2. a tick.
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
    // stretch goes through steps 3 to 5 below.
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
      // 3.
      if (++Player.tickSampleCount == Player.samplesPerTick) Player.tickSampleCount = 0;
      // 4.
      const StoreOutcome stored = StoreSample(playBuffer, MixSample());
      if (stored == StoreOutcome::Stored) break;
      if (stored == StoreOutcome::EndPlaying) return LoopEnd::EndPlaying;
      // A key ended the wait: the current row's cells once more, then on
      // with step 3, the next half filled at once.
      if (!ChannelPass()) return LoopEnd::SongEnded;
    }
    // 5.
    if (++Player.rowSampleCount == Player.samplesPerRow) Player.rowSampleCount = 0;
  }
  return LoopEnd::PassLimit;
}

void Drain(uint8_t* playBuffer) {
  // The last sample stored, in the ring of the two halves.
  const uint16_t w = Player.writePos;
  const uint8_t fill = w == kSecondHalfStart ? playBuffer[kFirstHalfEnd - 1]
                       : w == kFirstHalfStart ? playBuffer[kSecondHalfEnd - 1]
                                              : playBuffer[w - 1];
  while (Player.writePos < kSecondHalfEnd) {
    playBuffer[Player.writePos] = fill;
    ++Player.writePos;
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
