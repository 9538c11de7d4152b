// The stand-in voice driver: the function table the program calls, and the
// walk through voice blocks that feeds the card's DAC.
//
// The driver addresses one 64 KB segment from the first block it is given;
// a block that would run past the segment's end ends output as an end block
// does. Voice blocks with a pack type other than 0 (compressed data) are
// skipped. A repeat count c plays the part c + 1 times; FFFFh repeats
// without end. A walk that finds no sample in 16384 headers (a loop of empty
// blocks) is taken as the end of data, so no layout can hang the DAC.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"

namespace pc {
namespace {

constexpr uint32_t kSegment = 65536;
constexpr int kHeaderGuard = 16384;

// The play buffer's two sample areas as the one ring the DAC goes round
// (for CardHearingTimeOf).
constexpr uint32_t kAreaA = 0x000C, kAreaAEnd = 0x7FFF, kAreaB = 0x800B, kAreaBEnd = 0xFFF5;
constexpr uint32_t kRingLength = (kAreaAEnd - kAreaA) + (kAreaBEnd - kAreaB);

// A program that keeps reading the card's clock in virtual time without ever
// halting runs without waiting for the driver (the player's no-wait mode:
// the key script reads the clock at every key poll). Only kDefaultReadsPerHalf
// reads without a halt tell that for sure: the bound stays above the reads a
// waiting player makes in one half (a half holds at most about 500 row
// starts), so a waiting player is never overtaken, however much its reads
// per half vary (21 and 22 row starts in turn, a change of speed). Once the
// program has been seen not waiting, the card plays on to its next marker
// after as many reads as the program made between its last two halts, so it
// keeps roughly the pace at which the halves are written and the file holds
// most of the song; the next halt ends that pacing.
constexpr int kDefaultReadsPerHalf = 1024;
constexpr int kMinReadsPerHalf = 4;

struct Driver {
  std::mutex mutex;
  // Settings given by functions 1..5.
  uint16_t port = 0;
  uint16_t irq = 0;
  bool initialised = false;
  std::atomic<uint16_t>* status = nullptr;
  bool speaker = false;
  // The walk.
  const uint8_t* segment = nullptr;
  bool running = false;
  bool paused = false;
  uint32_t pos = 0;        // next block header
  uint32_t sampleOff = 0;  // next sample of the current block
  uint32_t remaining = 0;  // samples left in the current block
  bool silenceBlock = false;
  uint8_t tc = 0xBE;
  bool repeating = false;
  uint32_t repeatPos = 0;
  uint16_t repeatLeft = 0;
  bool markerPassed = false;
  // What the rest of the machine reads.
  std::atomic<uint64_t> played{0};
  bool everStarted = false;
  uint8_t firstTc = 0xBE;
  SampleSink sink = nullptr;
  int readsSinceHalt = 0;
  int readsPerHalf = kDefaultReadsPerHalf;
  bool notWaiting = false;  // no halt for kDefaultReadsPerHalf reads
};

Driver& D() {
  static Driver* d = new Driver;  // never destroyed: the audio thread may outlive main
  return *d;
}

void StoreStatus(Driver& d, uint16_t value) {
  if (d.status) d.status->store(value);
  Wake();
}

void EndOutput(Driver& d) {
  d.running = false;
  d.remaining = 0;
  StoreStatus(d, 0);
}

uint32_t Read16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Walks headers until a block with samples is entered. False at the end of
// data (output is then over). Caller holds the mutex.
bool EnterNextBlock(Driver& d) {
  for (int guard = 0; guard < kHeaderGuard; ++guard) {
    const uint8_t* s = d.segment;
    if (d.pos >= kSegment || s[d.pos] == 0 || d.pos + 4 > kSegment) {
      EndOutput(d);
      return false;
    }
    const uint8_t type = s[d.pos];
    const uint32_t length = s[d.pos + 1] | (s[d.pos + 2] << 8) | (s[d.pos + 3] << 16);
    const uint32_t body = d.pos + 4;
    if (body + length > kSegment) {
      EndOutput(d);
      return false;
    }
    const uint32_t next = body + length;
    d.pos = next;
    switch (type) {
      case 1:  // voice data: TC, pack, samples
        if (length >= 2 && s[body + 1] == 0) {
          d.tc = s[body];
          d.sampleOff = body + 2;
          d.remaining = length - 2;
          d.silenceBlock = false;
        }
        break;
      case 2:  // more voice data at the current TC
        d.sampleOff = body;
        d.remaining = length;
        d.silenceBlock = false;
        break;
      case 3:  // silence: length - 1, TC
        if (length >= 3) {
          d.tc = s[body + 2];
          d.remaining = Read16(s + body) + 1;
          d.silenceBlock = true;
        }
        break;
      case 4:  // marker
        if (length >= 2) {
          StoreStatus(d, static_cast<uint16_t>(Read16(s + body)));
          d.markerPassed = true;
        }
        break;
      case 6:  // repeat start
        if (length >= 2) {
          d.repeating = true;
          d.repeatLeft = static_cast<uint16_t>(Read16(s + body));
          d.repeatPos = next;
        }
        break;
      case 7:  // repeat end
        if (d.repeating) {
          if (d.repeatLeft == 0xFFFF) {
            d.pos = d.repeatPos;
          } else if (d.repeatLeft > 0) {
            --d.repeatLeft;
            d.pos = d.repeatPos;
          } else {
            d.repeating = false;
          }
        }
        break;
      default:  // text, extended and unknown blocks: skipped by their length
        break;
    }
    if (d.remaining > 0) return true;
  }
  EndOutput(d);
  return false;
}

// Up to n samples of one TC; stops after a marker when stopAtMarker. Caller
// holds the mutex.
size_t Walk(Driver& d, uint8_t* out, size_t n, bool stopAtMarker) {
  size_t got = 0;
  while (got < n && d.running && !d.paused) {
    if (d.remaining == 0) {
      if (stopAtMarker && d.markerPassed) break;
      const uint8_t before = d.tc;
      if (!EnterNextBlock(d)) break;
      if (stopAtMarker && d.markerPassed) break;  // the next block has started, not played
      if (got > 0 && d.tc != before) break;       // the caller takes the new rate
      continue;
    }
    const size_t take = std::min<size_t>(n - got, d.remaining);
    if (!d.speaker || d.silenceBlock) {
      std::fill_n(out + got, take, 0x80);
    } else {
      std::copy_n(d.segment + d.sampleOff, take, out + got);
    }
    if (!d.silenceBlock) d.sampleOff += static_cast<uint32_t>(take);
    d.remaining -= static_cast<uint32_t>(take);
    got += take;
  }
  d.played.fetch_add(got);
  return got;
}

uint32_t RingIndex(uint32_t offset) {
  if (offset < kAreaA) return 0;
  if (offset < kAreaAEnd) return offset - kAreaA;
  if (offset < kAreaB) return kAreaAEnd - kAreaA;
  if (offset < kAreaBEnd) return (kAreaAEnd - kAreaA) + offset - kAreaB;
  return 0;
}

}  // namespace

uint16_t VoiceDriverCall(uint16_t function, uint16_t ax, void* esdi) {
  Driver& d = D();
  std::lock_guard lock(d.mutex);
  switch (function) {
    case 1:  // base port
      d.port = ax;
      return (ax >= 0x210 && ax <= 0x260 && (ax & 0x0F) == 0) ? 0 : 0xFFFF;
    case 2:  // interrupt line
      d.irq = ax;
      return (ax == 2 || ax == 3 || ax == 5 || ax == 7) ? 0 : 0xFFFF;
    case 3: {  // initialise: the card must be where it was said to be
      const CardSetup& card = CardSettings();
      d.initialised = false;
      if (!card.present || !card.dsp || card.port != d.port) return 1;  // card not found
      if (card.irq != d.irq || !(d.irq == 2 || d.irq == 3 || d.irq == 5 || d.irq == 7)) return 3;  // interrupt error
      // The driver transfers on DMA channel 1; a card jumpered to another
      // never completes the driver's test transfer.
      if (card.dma != 1) return 2;
      d.initialised = true;
      return 0;
    }
    case 4:
      d.speaker = ax != 0;
      return 0;
    case 5:
      if (!d.initialised) return 0xFFFF;
      d.status = static_cast<std::atomic<uint16_t>*>(esdi);
      if (d.status) d.status->store(0);
      return 0;
    case 6:
      if (d.running) return 1;
      if (!esdi) return 1;
      d.segment = static_cast<const uint8_t*>(esdi);
      d.pos = 0;
      d.remaining = 0;
      d.repeating = false;
      d.markerPassed = false;
      d.running = true;
      d.paused = false;
      if (d.status) d.status->store(0xFFFF);
      // The first voice block starts now, with its TC, as the card is set up
      // for it; pausing at once keeps it there.
      if (EnterNextBlock(d) && !d.everStarted) {
        d.everStarted = true;
        d.firstTc = d.tc;
      }
      d.markerPassed = false;
      return 0;
    case 10:
      if (!d.running) return 1;
      d.paused = true;
      return 0;
    case 11:
      if (!d.running) return 1;
      d.paused = false;
      Wake();
      return 0;
    case 8:
      if (!d.running) return 1;
      EndOutput(d);
      return 0;
    case 9:
      if (d.running) EndOutput(d);
      d.speaker = false;
      d.initialised = false;
      d.segment = nullptr;
      return 0;
    default:
      return 0xFFFF;
  }
}

uint64_t CardSamplesPlayed() {
  Driver& d = D();
  if (VirtualTime() && OnMainThread()) {
    bool due = false;
    {
      std::lock_guard lock(d.mutex);
      const int bound = d.notWaiting ? d.readsPerHalf : kDefaultReadsPerHalf;
      if (d.running && !d.paused && ++d.readsSinceHalt >= bound) {
        d.readsSinceHalt = 0;
        d.notWaiting = true;
        due = true;
      }
    }
    if (due) DacPlayToNextMarker(false);
  }
  return d.played.load();
}

uint64_t CardHearingTimeOf(uint16_t bufferOffset) {
  Driver& d = D();
  std::lock_guard lock(d.mutex);
  const uint64_t now = d.played.load();
  if (!d.segment) return now;
  const uint32_t at = RingIndex(d.remaining > 0 ? d.sampleOff : d.pos);
  const uint32_t target = RingIndex(bufferOffset);
  return now + (target + kRingLength - at) % kRingLength;
}

size_t DacPull(uint8_t* out, size_t n, uint8_t* tc) {
  Driver& d = D();
  std::lock_guard lock(d.mutex);
  d.markerPassed = false;
  if (d.remaining == 0 && d.running && !d.paused) EnterNextBlock(d);  // so *tc is the new block's
  if (tc) *tc = d.tc;
  return Walk(d, out, n, false);
}

void SetVirtualSink(SampleSink sink) {
  Driver& d = D();
  std::lock_guard lock(d.mutex);
  d.sink = sink;
}

size_t DacPlayToNextMarker(bool halted) {
  Driver& d = D();
  std::vector<uint8_t> chunk(4096);
  size_t total = 0;
  {
    std::lock_guard lock(d.mutex);
    if (halted && d.readsSinceHalt >= kMinReadsPerHalf)
      d.readsPerHalf = std::min(d.readsSinceHalt, kDefaultReadsPerHalf);
    if (halted) d.notWaiting = false;
    d.readsSinceHalt = 0;
    d.markerPassed = false;
  }
  // The sink is called without the driver's lock: the output file's exit
  // hook asks the driver things while holding the file's lock.
  while (total < kSegment) {
    uint8_t tc;
    size_t got;
    bool stop;
    SampleSink sink;
    {
      std::lock_guard lock(d.mutex);
      if (d.remaining == 0 && d.running && !d.paused) {
        EnterNextBlock(d);
        if (d.markerPassed) break;  // the block before it ended the last time
      }
      tc = d.tc;
      got = Walk(d, chunk.data(), std::min<size_t>(chunk.size(), kSegment - total), true);
      stop = got == 0 || d.markerPassed;
      sink = d.sink;
    }
    if (got > 0 && sink) sink(chunk.data(), got, tc);
    total += got;
    if (stop) break;
  }
  return total;
}

bool DacEverStarted() {
  std::lock_guard lock(D().mutex);
  return D().everStarted;
}

uint8_t DacFirstTimeConstant() {
  std::lock_guard lock(D().mutex);
  return D().firstTc;
}

void ResetVoiceDriver() {
  Driver& d = D();
  std::lock_guard lock(d.mutex);
  SampleSink sink = d.sink;
  d.port = d.irq = 0;
  d.initialised = false;
  d.status = nullptr;
  d.speaker = false;
  d.segment = nullptr;
  d.running = d.paused = false;
  d.pos = d.sampleOff = d.remaining = 0;
  d.silenceBlock = false;
  d.tc = 0xBE;
  d.repeating = false;
  d.markerPassed = false;
  d.played.store(0);
  d.everStarted = false;
  d.firstTc = 0xBE;
  d.readsSinceHalt = 0;
  d.readsPerHalf = kDefaultReadsPerHalf;
  d.notWaiting = false;
  d.sink = sink;
}

}  // namespace pc
