// PlayModule's mixer: what happens to each channel in each output sample.
//
// MixChannel is the rule for one channel and one pass, written as plainly as
// it can be; MixSample applies it to the four channels once. MixRun mixes
// the passes between two events of the main loop channel by channel and
// must give exactly the bytes of as many MixSample calls: the tests and the
// fuzz target fuzz_mixer compare the two, with every stretch kernel.
#include "player/mixer.h"

#include <algorithm>

#include "module/module.h"
#include "player/player.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUAVMILL_HAVE_AVX2_KERNEL 1
#endif

namespace {

// The byte a channel reads at position n: the sample byte, or silence (0)
// at and past the end of its data block, including a channel without data.
inline int SampleByte(const ChannelState& ch, uint32_t n) { return n < ch.sampleSize ? ch.sampleData[n] : 0; }

// One channel's contribution to one output sample: the reference rule.
inline int MixChannel(ChannelState& ch) {
  // The fraction advances; its carry moves the position one byte further.
  const uint32_t frac = static_cast<uint32_t>(ch.posFrac) + ch.stepFrac;
  const uint32_t carry = frac >> 16;
  ch.posFrac = static_cast<uint16_t>(frac);

  // Not moved to a new byte: the channel gives its last value again.
  if (carry == 0 && ch.stepInt == 0) return ch.heldValue;

  // The position is summed in 32 bits: a sum past 65535 lies beyond every
  // block's end, so it never wraps back into the data.
  uint32_t n = static_cast<uint32_t>(ch.posInt) + ch.stepInt + carry;
  if (n >= ch.loopEnd && ch.loopEnd != kNoLoop) {
    // Reached the loop end: the loop restarts exactly at its start, the
    // overshoot dropped.
    n = ch.loopBegin;
    ch.posFrac = 0;
  } else if (n >= ch.sampleEnd) {
    // Reached the end of a one-shot: it stops, and from the next pass on
    // gives the value read here.
    ch.stepInt = 0;
    ch.stepFrac = 0;
  }
  // The byte scaled by the volume (signed 8 x signed 8, arithmetic shift),
  // on the 128 line; for volumes 0..64 it is 0..255. A position held at
  // 65535 lies past every block and reads silence.
  const int value = ((SampleByte(ch, n) * static_cast<int8_t>(ch.mixVolume)) >> 6) + 128;
  ch.heldValue = static_cast<uint8_t>(value);
  ch.posInt = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
  return value;
}

// ---- Runs of passes. A channel's contribution to pass i is stored into
// ---- sum[i] for the first channel and added to it for the others.

template <bool First>
inline void Put(int16_t* sum, uint32_t i, int v) {
  sum[i] = static_cast<int16_t>(First ? v : sum[i] + v);
}

// A constant contribution for passes i..n-1 (a loop of its own, for the vectoriser).
template <bool First>
[[gnu::noinline]] void PutConstant(int16_t* sum, uint32_t i, uint32_t n, int value) {
  for (; i < n; ++i) Put<First>(sum, i, value);
}

// MixChannel for passes i..n-1, for any channel state: the same arithmetic
// with the state in locals and without a branch on whether the position
// moved; a pass that reaches the loop end or the sample end goes through
// MixChannel itself.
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

// ---- Stretch kernels. A stretch is `count` passes of a channel whose every
// ---- new position stays below its loop or sample end, with a volume of
// ---- 0..64, starting at a pass that moves the position. Each kernel must
// ---- equal, pass by pass:
// ----   p += step;  contribution = ((data[p >> 16] * volume) >> 6) + 128
// ---- which is MixChannel there: no end is reached, and a pass that stays on
// ---- its byte holds the value of that very byte (it fits a byte for these
// ---- volumes). p is the 16.16 position; it never passes 32 bits in a
// ---- stretch. A kernel may load the 16 bytes from any position it reads:
// ---- the block's padding (kSamplePadding) keeps them inside the block.

using StretchKernel = void (*)(int16_t* sum, const int8_t* data, uint32_t p, uint32_t step, int volume, uint32_t count);

template <bool First>
void StretchScalar(int16_t* sum, const int8_t* data, uint32_t p, uint32_t step, int volume, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    p += step;
    Put<First>(sum, k, ((data[p >> 16] * volume) >> 6) + 128);
  }
}

#ifdef QUAVMILL_HAVE_AVX2_KERNEL
// 16 passes at a time. Up to a step of 2 bytes, the bytes of 8 passes lie
// in a 16-byte window of the sample (the 8th is at most 7 x 2 + 1 = 15 bytes
// past the first), so each 128-bit half loads the window of its 8 passes and
// picks their bytes with one shuffle; up to 5 bytes, two windows a half;
// up to 15, a window a pair of passes; larger steps gather the bytes. The
// scaling is exactly the scalar expression's: a signed product shifted right
// arithmetically by 6, then the 128 line.
template <bool First>
__attribute__((target("avx2"))) inline void PutVector(int16_t* sum, __m256i v) {
  __m256i* to = reinterpret_cast<__m256i*>(sum);
  if (!First) v = _mm256_add_epi16(v, _mm256_loadu_si256(to));
  _mm256_storeu_si256(to, v);
}

// The values of the bytes at 8 positions: 4 bytes gathered from each byte
// position (the padding covers the 3 past the last), the first of them
// sign-extended, scaled and put on the 128 line (0..255).
__attribute__((target("avx2"))) inline __m256i GatheredValues(const int8_t* data, __m256i pos, __m256i vol32) {
  const __m256i got = _mm256_i32gather_epi32(reinterpret_cast<const int*>(data), _mm256_srli_epi32(pos, 16), 1);
  const __m256i byte = _mm256_srai_epi32(_mm256_slli_epi32(got, 24), 24);
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(byte, vol32), 6), _mm256_set1_epi32(128));
}

template <bool First>
__attribute__((target("avx2"))) void StretchAvx2(int16_t* sum, const int8_t* data, uint32_t p, uint32_t step,
                                                 int volume, uint32_t count) {
  uint32_t k = 0;
  if (count >= 16) {
    const __m256i vol4 = _mm256_set1_epi16(static_cast<int16_t>(4 * volume));
    const __m256i line = _mm256_set1_epi16(128);
    const __m256i stepV = _mm256_set1_epi32(static_cast<int>(step));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(16 * step));
    if (step <= 0x20000) {
      // Positions of passes 1..4 and 9..12 in lo, 5..8 and 13..16 in hi, so
      // that one pack puts passes 1..8 into the low half and 9..16 into the
      // high half.
      __m256i lo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 9, 10, 11, 12), stepV));
      __m256i hi = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(5, 6, 7, 8, 13, 14, 15, 16), stepV));
      for (; k + 16 <= count; k += 16) {
        const uint32_t first = (p + step) >> 16, ninth = (p + 9 * step) >> 16;
        const __m256i bytesLo = _mm256_srli_epi32(lo, 16);
        // The byte positions of passes 1 and 9, each across its half.
        const __m256i base = _mm256_shuffle_epi32(bytesLo, 0);
        const __m256i relLo = _mm256_sub_epi32(bytesLo, base);
        const __m256i relHi = _mm256_sub_epi32(_mm256_srli_epi32(hi, 16), base);
        const __m256i rel16 = _mm256_packs_epi32(relLo, relHi);  // half 0: passes 1..8, half 1: 9..16
        // Each pass's byte into the high byte of its 16-bit word (the low
        // byte's index 0x80 gives 0): the word is byte x 256.
        const __m256i control = _mm256_or_si256(_mm256_slli_epi16(rel16, 8), _mm256_set1_epi16(0x0080));
        const __m256i window = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + ninth)), 1);
        const __m256i words = _mm256_shuffle_epi8(window, control);
        // The high 16 bits of byte x 256 x volume x 4 are (byte x volume) >> 6,
        // rounded down as the arithmetic shift.
        PutVector<First>(sum + k, _mm256_add_epi16(_mm256_mulhi_epi16(words, vol4), line));
        lo = _mm256_add_epi32(lo, advance);
        hi = _mm256_add_epi32(hi, advance);
        p += 16 * step;
      }
    } else if (step <= 0x50000) {
      // Up to 5 bytes, the bytes of 4 passes lie in a 16-byte window (the
      // 4th at most 3 x 5 bytes past the first): 4 windows for 16 passes,
      // those of passes 1 and 9 picked by one shuffle into words 0..3 of
      // each half, those of passes 5 and 13 by another into words 4..7.
      // The positions are laid out as above.
      __m256i lo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 9, 10, 11, 12), stepV));
      __m256i hi = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(5, 6, 7, 8, 13, 14, 15, 16), stepV));
      const __m256i upperWords = _mm256_setr_epi64x(0, -1, 0, -1);
      const __m256i lowerWords = _mm256_setr_epi64x(-1, 0, -1, 0);
      for (; k + 16 <= count; k += 16) {
        const uint32_t p1 = (p + step) >> 16, p5 = (p + 5 * step) >> 16;
        const uint32_t p9 = (p + 9 * step) >> 16, p13 = (p + 13 * step) >> 16;
        const __m256i bytesLo = _mm256_srli_epi32(lo, 16), bytesHi = _mm256_srli_epi32(hi, 16);
        const __m256i relLo = _mm256_sub_epi32(bytesLo, _mm256_shuffle_epi32(bytesLo, 0));
        const __m256i relHi = _mm256_sub_epi32(bytesHi, _mm256_shuffle_epi32(bytesHi, 0));
        const __m256i rel16 = _mm256_packs_epi32(relLo, relHi);
        const __m256i control = _mm256_or_si256(_mm256_slli_epi16(rel16, 8), _mm256_set1_epi16(0x0080));
        const __m256i windowA = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p1))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p9)), 1);
        const __m256i windowB = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p5))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p13)), 1);
        // A control byte with its top bit set gives 0: each shuffle fills
        // only its own four words.
        const __m256i words = _mm256_or_si256(_mm256_shuffle_epi8(windowA, _mm256_or_si256(control, upperWords)),
                                              _mm256_shuffle_epi8(windowB, _mm256_or_si256(control, lowerWords)));
        PutVector<First>(sum + k, _mm256_add_epi16(_mm256_mulhi_epi16(words, vol4), line));
        lo = _mm256_add_epi32(lo, advance);
        hi = _mm256_add_epi32(hi, advance);
        p += 16 * step;
      }
    } else if (step <= 0xF0000) {
      // Up to 15 bytes, the bytes of a pair of passes lie in a 16-byte
      // window: 8 windows for 16 passes, each pair's two words picked by a
      // shuffle of its own. The positions are laid out as above.
      __m256i lo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 9, 10, 11, 12), stepV));
      __m256i hi = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(5, 6, 7, 8, 13, 14, 15, 16), stepV));
      // Pair j's two words are dword j of each half; every other byte of
      // its control gets the top bit (gives 0).
      const __m256i pairMask[4] = {
          _mm256_setr_epi32(0, -1, -1, -1, 0, -1, -1, -1), _mm256_setr_epi32(-1, 0, -1, -1, -1, 0, -1, -1),
          _mm256_setr_epi32(-1, -1, 0, -1, -1, -1, 0, -1), _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0)};
      for (; k + 16 <= count; k += 16) {
        const __m256i bytesLo = _mm256_srli_epi32(lo, 16), bytesHi = _mm256_srli_epi32(hi, 16);
        // Each pass's byte position less that of the first pass of its pair.
        const __m256i relLo = _mm256_sub_epi32(bytesLo, _mm256_shuffle_epi32(bytesLo, 0xA0));
        const __m256i relHi = _mm256_sub_epi32(bytesHi, _mm256_shuffle_epi32(bytesHi, 0xA0));
        const __m256i rel16 = _mm256_packs_epi32(relLo, relHi);
        const __m256i control = _mm256_or_si256(_mm256_slli_epi16(rel16, 8), _mm256_set1_epi16(0x0080));
        __m256i words = _mm256_setzero_si256();
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t first = (p + (2 * j + 1) * step) >> 16, ninth = (p + (2 * j + 9) * step) >> 16;
          const __m256i window = _mm256_inserti128_si256(
              _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first))),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + ninth)), 1);
          words = _mm256_or_si256(words, _mm256_shuffle_epi8(window, _mm256_or_si256(control, pairMask[j])));
        }
        PutVector<First>(sum + k, _mm256_add_epi16(_mm256_mulhi_epi16(words, vol4), line));
        lo = _mm256_add_epi32(lo, advance);
        hi = _mm256_add_epi32(hi, advance);
        p += 16 * step;
      }
    } else {
      // Positions of passes 1..8 and 9..16; a pack of the two and a qword
      // permutation give the 16 values in pass order.
      __m256i a = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                   _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), stepV));
      __m256i b = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(p)),
                                   _mm256_mullo_epi32(_mm256_setr_epi32(9, 10, 11, 12, 13, 14, 15, 16), stepV));
      const __m256i vol32 = _mm256_set1_epi32(volume);
      for (; k + 16 <= count; k += 16) {
        const __m256i packed = _mm256_packs_epi32(GatheredValues(data, a, vol32), GatheredValues(data, b, vol32));
        PutVector<First>(sum + k, _mm256_permute4x64_epi64(packed, 0xD8));
        a = _mm256_add_epi32(a, advance);
        b = _mm256_add_epi32(b, advance);
        p += 16 * step;
      }
    }
  }
  StretchScalar<First>(sum + k, data, p, step, volume, count - k);
}

// Three questions to the CPU (and one to the OS: does it keep the wide
// registers?) rather than libgcc's full survey, which asks a dozen at start-up
// and costs a short render a few per cent where each one traps to a hypervisor.
bool CpuHasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;  // the OS saves the XMM and YMM state
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}
#endif

struct Kernels {
  StretchKernel first, rest;
};

Kernels KernelsOf(MixerKernel kernel) {
#ifdef QUAVMILL_HAVE_AVX2_KERNEL
  if (kernel == MixerKernel::Avx2) return {StretchAvx2<true>, StretchAvx2<false>};
#endif
  (void)kernel;
  return {StretchScalar<true>, StretchScalar<false>};
}

// The fastest kernel the machine runs, until a test or benchmark picks one.
MixerKernel DefaultKernel() {
  const std::vector<MixerKernel> all = AvailableMixerKernels();
  return all.back();
}

MixerKernel currentKernel = DefaultKernel();
Kernels stretch = KernelsOf(currentKernel);

// A loop's turns, from a pass that has just restarted it: the position is
// exactly the loop start with no fraction and the held value is its byte's,
// a state that then comes back at every restart, so the contributions repeat
// with the turn's period (passes from one restart to the next) until
// something outside the mixer changes the channel. One turn is mixed by the
// stretch kernel (the turn's last pass, the restart, gives the start's
// byte) and then repeated; that also takes loops too short for a stretch
// per turn.
constexpr uint32_t kMaxTurn = 512;

// The passes of a turn of the loop at the channel's step, when the channel
// stands at a restart as above and its loop lies in its data; else 0.
inline uint32_t TurnAtRestart(const ChannelState& ch, uint32_t step, int volume) {
  if (ch.loopEnd == kNoLoop || ch.loopBegin >= ch.loopEnd || ch.loopEnd > ch.sampleEnd || ch.loopEnd > ch.sampleSize ||
      ch.posInt != ch.loopBegin || ch.posFrac != 0)
    return 0;
  if (ch.heldValue != static_cast<uint8_t>(((ch.sampleData[ch.loopBegin] * volume) >> 6) + 128)) return 0;
  const uint64_t length = static_cast<uint64_t>(ch.loopEnd - ch.loopBegin) << 16;
  if (length > uint64_t{kMaxTurn} * step) return kMaxTurn + 1;  // a long loop: no division at every turn
  return static_cast<uint32_t>((length + step - 1) / step);
}

template <bool First>
inline void PutPattern(int16_t* __restrict to, const int16_t* __restrict from, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) to[k] = static_cast<int16_t>(First ? from[k] : to[k] + from[k]);
}

template <bool First>
void MixTurns(ChannelState& ch, int16_t* sum, uint32_t i, uint32_t n, uint32_t turn, uint32_t step, int volume) {
  // Short turns side by side (at least 64 passes, within what the run
  // needs), so that each addition is long enough to be worth its loop.
  int16_t pattern[2 * kMaxTurn];
  const uint32_t start = static_cast<uint32_t>(ch.loopBegin) << 16;
  const int restart = ((ch.sampleData[ch.loopBegin] * volume) >> 6) + 128;
  stretch.first(pattern, ch.sampleData, start, step, volume, turn - 1);
  pattern[turn - 1] = static_cast<int16_t>(restart);
  const uint32_t need = n - i;
  uint32_t width = turn;
  while (width < 64 && width < need) {  // doubled: still whole turns
    std::copy_n(pattern, width, pattern + width);
    width *= 2;
  }
  for (; n - i >= width; i += width) PutPattern<First>(sum + i, pattern, width);
  const uint32_t rest = n - i;
  PutPattern<First>(sum + i, pattern, rest);
  // Where the channel stands after `rest` passes into a turn (the same
  // counting as a stretch's: the value of the byte under the position).
  const uint32_t into = rest % turn;
  const uint32_t p = start + into * step;
  ch.posInt = static_cast<uint16_t>(p >> 16);
  ch.posFrac = static_cast<uint16_t>(p);
  ch.heldValue = static_cast<uint8_t>(into == 0 ? restart : ((ch.sampleData[p >> 16] * volume) >> 6) + 128);
}

template <bool First>
void MixChannelRun(ChannelState& ch, int16_t* sum, uint32_t n) {
  const StretchKernel kernel = First ? stretch.first : stretch.rest;
  uint32_t i = 0;
  while (i < n) {
    const uint32_t stepInt = ch.stepInt, stepFrac = ch.stepFrac;
    if (stepInt == 0 && stepFrac == 0) {  // idle, stopped or muted: a constant
      PutConstant<First>(sum, i, n, ch.heldValue);
      return;
    }
    const uint32_t boundary = ch.loopEnd != kNoLoop ? std::min(ch.loopEnd, ch.sampleEnd) : ch.sampleEnd;
    const int volume = static_cast<int8_t>(ch.mixVolume);
    const uint32_t step = stepInt << 16 | stepFrac;
    const bool loopInData = ch.loopEnd != kNoLoop && ch.loopBegin < ch.loopEnd;
    // Stretches need a volume of 0..64 (so that a held value is the value of
    // the byte under the position) and data up to the end.
    if (volume < 0 || volume > 64 || boundary > ch.sampleSize) {
      MixPassesChecked<First>(ch, sum, i, n);
      return;
    }
    // At a restart of a loop whose turns fit the run at least twice (or are
    // too short for stretches): the turns repeated.
    if (const uint32_t turn = TurnAtRestart(ch, step, volume);
        turn != 0 && turn <= kMaxTurn && (turn <= 16 || 2 * turn <= n - i)) {
      MixTurns<First>(ch, sum, i, n, turn, step, volume);
      return;
    }
    // A loop of fewer than 16 passes, not at a restart: pass by pass up to
    // the next restart (it then goes on as above).
    if (loopInData && ch.posInt >= ch.loopBegin && (uint64_t{ch.loopEnd} - ch.loopBegin) << 16 < 16ull * step) {
      Put<First>(sum, i, MixChannel(ch));
      ++i;
      continue;
    }
    if (stepInt == 0) {
      // A step below one byte: until the first carry the position stays on
      // its byte and the channel holds its value.
      const uint32_t still = std::min(n - i, (0xFFFFu - ch.posFrac) / stepFrac);
      PutConstant<First>(sum, i, i + still, ch.heldValue);
      ch.posFrac = static_cast<uint16_t>(ch.posFrac + still * stepFrac);
      i += still;
      if (i == n) return;
    }
    if (ch.loopEnd != kNoLoop && ch.loopBegin >= ch.loopEnd && ch.posInt == ch.loopBegin) {
      // A loop that starts at or past its end (a channel with no sample yet
      // has both at 0): every move lands on the loop start again with no
      // fraction, so from this move on every pass gives the same value. The
      // fraction then counts the passes since the last move, a move every
      // 0xFFFF / stepFrac + 1 passes.
      const int moved = ((SampleByte(ch, ch.loopBegin) * volume) >> 6) + 128;
      PutConstant<First>(sum, i, n, moved);
      const uint32_t after = n - i - 1;
      ch.posFrac = static_cast<uint16_t>(stepInt != 0 ? 0 : after % (0xFFFFu / stepFrac + 1) * stepFrac);
      ch.heldValue = static_cast<uint8_t>(moved);
      return;
    }
    // The next pass moves. The passes whose new position stays below the
    // end (k x step < end - p) form a stretch; the one that reaches the end
    // goes through MixChannel, and then on with the next stretch.
    if (ch.posInt < boundary) {
      uint32_t p = static_cast<uint32_t>(ch.posInt) << 16 | ch.posFrac;
      const uint64_t room = (static_cast<uint64_t>(boundary) << 16) - p - 1;
      const uint32_t passes = static_cast<uint32_t>(std::min<uint64_t>(n - i, room / step));
      if (passes > 0) {
        kernel(sum + i, ch.sampleData, p, step, volume, passes);
        p += passes * step;
        ch.posInt = static_cast<uint16_t>(p >> 16);
        ch.posFrac = static_cast<uint16_t>(p);
        ch.heldValue = static_cast<uint8_t>(((ch.sampleData[ch.posInt] * volume) >> 6) + 128);
        i += passes;
      }
    }
    if (i < n) {
      Put<First>(sum, i, MixChannel(ch));
      ++i;
    }
  }
}

}  // namespace

std::vector<MixerKernel> AvailableMixerKernels() {
  std::vector<MixerKernel> all{MixerKernel::Scalar};
#ifdef QUAVMILL_HAVE_AVX2_KERNEL
  if (CpuHasAvx2()) all.push_back(MixerKernel::Avx2);
#endif
  return all;
}

bool SetMixerKernel(MixerKernel kernel) {
  const std::vector<MixerKernel> all = AvailableMixerKernels();
  if (std::find(all.begin(), all.end(), kernel) == all.end()) return false;
  currentKernel = kernel;
  stretch = KernelsOf(kernel);
  return true;
}

MixerKernel CurrentMixerKernel() { return currentKernel; }

const char* MixerKernelName(MixerKernel kernel) { return kernel == MixerKernel::Avx2 ? "avx2" : "scalar"; }

void MixRun(uint8_t* out, uint32_t count) {
  constexpr uint32_t kChunk = 2048;
  int16_t sum[kChunk];
  while (count > 0) {
    const uint32_t n = count < kChunk ? count : kChunk;
    // A channel without a step (idle, stopped or muted) gives its held value
    // in every pass: it is added once to `constant` instead of to every sum.
    int constant = 0;
    bool summed = false;
    for (ChannelState& ch : Channels) {
      if (ch.stepInt == 0 && ch.stepFrac == 0) {
        constant += ch.heldValue;
      } else if (!summed) {
        MixChannelRun<true>(ch, sum, n);
        summed = true;
      } else {
        MixChannelRun<false>(ch, sum, n);
      }
    }
    if (summed) {
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(static_cast<uint16_t>(sum[i] + constant) >> 2);
    } else {
      std::fill_n(out, n, static_cast<uint8_t>(static_cast<uint16_t>(constant) >> 2));
    }
    out += n;
    count -= n;
  }
}

uint8_t MixSample() {
  const int sum = MixChannel(Channels[0]) + MixChannel(Channels[1]) + MixChannel(Channels[2]) + MixChannel(Channels[3]);
  return static_cast<uint8_t>(static_cast<uint16_t>(sum) >> 2);
}
