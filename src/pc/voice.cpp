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
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "pc/private/bus.h"
#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"

namespace pc {
namespace {

constexpr uint32_t kSegment = 65536;
constexpr int kHeaderGuard = 16384;

// The ring of sample areas the card goes round, found by walking the voice
// blocks' headers when output starts (for CardHearingTimeOf): the data
// blocks in the order they play, up to the end of data or the first repeat
// end. The driver knows nothing of the program's buffer but these blocks.
struct Area {
  uint32_t begin, end;
};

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
  // Virtual time: the machine time up to which the DAC has played; each
  // sample lasts 256 - TC microseconds of it.
  uint64_t dacMicros = 0;
  std::atomic<bool> playing{false};  // running and not paused, for a cheap test
  std::vector<Area> ring;
  uint32_t ringLength = 0;
};

Driver& TheDriver() {
  static Driver* d = new Driver;  // never destroyed: the audio thread may outlive main
  return *d;
}

void StoreStatus(Driver& d, uint16_t value) {
  if (d.status) d.status->store(value);
  Wake();
}

void EndOutput(Driver& d) {
  d.running = false;
  d.playing.store(false);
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

// The ring position of a segment offset: its place among the areas, or 0
// for an offset outside them.
uint32_t RingIndex(const Driver& d, uint32_t offset) {
  uint32_t before = 0;
  for (const Area& area : d.ring) {
    if (offset >= area.begin && offset < area.end) return before + (offset - area.begin);
    before += area.end - area.begin;
  }
  return 0;
}

// Walks the headers from the start of the segment without playing, to find
// the ring of data areas. Caller holds the mutex.
void FindRing(Driver& d) {
  d.ring.clear();
  d.ringLength = 0;
  const uint8_t* s = d.segment;
  uint32_t pos = 0;
  for (int guard = 0; guard < kHeaderGuard; ++guard) {
    if (pos + 4 > kSegment || s[pos] == 0) break;
    const uint8_t type = s[pos];
    const uint32_t length = s[pos + 1] | (s[pos + 2] << 8) | (s[pos + 3] << 16);
    const uint32_t body = pos + 4;
    if (body + length > kSegment || type == 7) break;  // the end, or back round the ring
    Area area{0, 0};
    if (type == 1 && length >= 2 && s[body + 1] == 0) area = {body + 2, body + length};
    if (type == 2) area = {body, body + length};
    if (area.end > area.begin) {
      for (const Area& known : d.ring)
        if (known.begin == area.begin) return;  // round again
      d.ring.push_back(area);
      d.ringLength += area.end - area.begin;
    }
    pos = body + length;
  }
}

void UpdatePlaying(Driver& d) { d.playing.store(d.running && !d.paused); }

}  // namespace

uint16_t VoiceDriverCall(uint16_t function, uint16_t ax, void* esdi) {
  Driver& d = TheDriver();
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
      if (!card.present || !card.dsp || card.port != d.port) return 1;                             // card not found
      if (card.irq != d.irq || !(d.irq == 2 || d.irq == 3 || d.irq == 5 || d.irq == 7)) return 3;  // interrupt error
      // The driver transfers on DMA channel 1; a card jumpered to another
      // never completes the driver's test transfer.
      if (card.dma != 1) return 2;
      d.initialised = true;
      return 0;
    }
    case 4: d.speaker = ax != 0; return 0;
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
      d.dacMicros = std::max(d.dacMicros, MachineMicros());
      FindRing(d);
      if (d.status) d.status->store(0xFFFF);
      // The first voice block starts now, with its TC, as the card is set up
      // for it; pausing at once keeps it there.
      if (EnterNextBlock(d) && !d.everStarted) {
        d.everStarted = true;
        d.firstTc = d.tc;
      }
      d.markerPassed = false;
      UpdatePlaying(d);
      return 0;
    case 10:
      if (!d.running) return 1;
      d.paused = true;
      UpdatePlaying(d);
      return 0;
    case 11:
      if (!d.running) return 1;
      d.paused = false;
      d.dacMicros = std::max(d.dacMicros, MachineMicros());
      UpdatePlaying(d);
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
      d.ring.clear();
      d.ringLength = 0;
      return 0;
    default: return 0xFFFF;
  }
}

uint64_t CardSamplesPlayed() { return TheDriver().played.load(); }

uint64_t CardHearingTimeOf(uint16_t bufferOffset) {
  Driver& d = TheDriver();
  std::lock_guard lock(d.mutex);
  const uint64_t now = d.played.load();
  if (!d.segment || d.ringLength == 0) return now;
  const uint32_t at = RingIndex(d, d.remaining > 0 ? d.sampleOff : d.pos);
  const uint32_t target = RingIndex(d, bufferOffset);
  return now + (target + d.ringLength - at) % d.ringLength;
}

size_t DacPull(uint8_t* out, size_t n, uint8_t* tc) {
  Driver& d = TheDriver();
  std::lock_guard lock(d.mutex);
  d.markerPassed = false;
  if (d.remaining == 0 && d.running && !d.paused) EnterNextBlock(d);  // so *tc is the new block's
  if (tc) *tc = d.tc;
  return Walk(d, out, n, false);
}

size_t DacPullAtRate(uint8_t* out, size_t n, double* hz) {
  uint8_t tc = 0xBE;
  const size_t got = DacPull(out, n, &tc);
  if (hz) *hz = CardRate(tc);
  // A scripted key is due at a sample count, which moves only here: the CPU
  // looks again. (The terminal's keys wake it themselves.)
  if (got > 0 && KeysScripted()) Wake();
  return got;
}

void SetVirtualSink(SampleSink sink) {
  Driver& d = TheDriver();
  std::lock_guard lock(d.mutex);
  d.sink = sink;
}

namespace {
// Plays into the virtual sink: on to just after the next marker (or the end
// of data, or at most one pass of the 64 KB segment, or the sample count
// stopAtPlayed), or only the samples whose time has come by `until` on the
// machine clock.
size_t PlayVirtual(bool toMarker, uint64_t until, uint64_t stopAtPlayed = UINT64_MAX) {
  Driver& d = TheDriver();
  std::array<uint8_t, 4096> chunk;  // on the stack: this runs at every key poll of a render
  size_t total = 0;
  {
    std::lock_guard lock(d.mutex);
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
        if (toMarker && d.markerPassed) break;  // the block before it ended the last time
      }
      tc = d.tc;
      const uint64_t sampleMicros = 256 - tc;
      size_t want = std::min<size_t>(chunk.size(), kSegment - total);
      if (!toMarker) {
        const uint64_t due = until > d.dacMicros ? (until - d.dacMicros) / sampleMicros : 0;
        want = static_cast<size_t>(std::min<uint64_t>(want, due));
      }
      const uint64_t played = d.played.load();
      want = static_cast<size_t>(std::min<uint64_t>(want, stopAtPlayed > played ? stopAtPlayed - played : 0));
      got = want == 0 ? 0 : Walk(d, chunk.data(), want, toMarker);
      d.dacMicros += got * sampleMicros;
      stop = got == 0 || (toMarker && d.markerPassed);
      sink = d.sink;
    }
    if (got > 0 && sink) sink(chunk.data(), got, tc);
    total += got;
    if (stop) break;
  }
  return total;
}
}  // namespace

size_t DacPlayToNextMarker(uint64_t stopAtPlayed) { return PlayVirtual(true, 0, stopAtPlayed); }

uint64_t DacMicros() {
  std::lock_guard lock(TheDriver().mutex);
  return TheDriver().dacMicros;
}

void DacClockMoved(uint64_t micros) {
  // An idle or paused DAC owes nothing: its time starts again when it plays
  // (functions 6 and 11). No lock on this path: the program's waiting loops
  // move the clock a microsecond at a time.
  if (!TheDriver().playing.load(std::memory_order_relaxed)) return;
  PlayVirtual(false, micros);
}

bool DacEverStarted() {
  std::lock_guard lock(TheDriver().mutex);
  return TheDriver().everStarted;
}

uint8_t DacFirstTimeConstant() {
  std::lock_guard lock(TheDriver().mutex);
  return TheDriver().firstTc;
}

void ResetVoiceDriver() {
  Driver& d = TheDriver();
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
  d.dacMicros = 0;
  d.ring.clear();
  d.ringLength = 0;
  UpdatePlaying(d);
  d.sink = sink;
}

}  // namespace pc
