// PlayModule's mixer: what happens to each channel in each output sample.
// MixChannel (mixer.cpp) is the rule for one channel and one pass, written
// as plainly as possible; MixSample applies it to the four channels once, and
// MixRun mixes many passes at once with exactly the same result.
#include "player/mixer.h"

#include <algorithm>

#include "module/module.h"
#include "player/player.h"

namespace {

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
            // Summed in 64 bits: near the top of the 16-bit range the sum
            // passes 32 bits, and that pass too must restart the loop.
            const uint64_t next = uint64_t{p} + step;
            p = next >= end ? begin : static_cast<uint32_t>(next);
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


}  // namespace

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

uint8_t MixSample() {
  const int sum = MixChannel(Channels[0]) + MixChannel(Channels[1]) + MixChannel(Channels[2]) +
                  MixChannel(Channels[3]);
  return static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 2);
}

