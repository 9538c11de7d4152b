// Finding the card: DSP and FM chip access at the port level, the scan over
// the base ports, the calibration of the FM waits against the timer, and the
// interrupt-line test.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pc/bus.h"
#include "pc/ports.h"
#include "sound/sound.h"

uint16_t CardBasePort = 0x220;
std::atomic<uint16_t> CardIrq{0};
uint32_t FmShortDelay = 0;
uint32_t FmLongDelay = 0;

namespace {

using namespace pc::ports;

// Shared with the calibration's timer handler; also read once in every pass
// of the FM waits, so that a wait pass costs what a counting pass costs.
std::atomic<uint16_t> CalibrationFlag{0};

void CalibrationHandler() {
  CalibrationFlag.store(static_cast<uint16_t>(~CalibrationFlag.load()));
  pc::PortOut(kPicCommand, kEndOfInterrupt);
}

// Decrement, then test: a count of 0 makes 65536 passes, as a 16-bit count does.
void WaitPasses(uint32_t count) {
  uint32_t c = count ? count : 65536;
  do {
    pc::SpinPause();
  } while (--c != 0);
}

template <uint16_t Line>
void LineHandler() {
  CardIrq.store(Line);
  pc::PortIn(CardBasePort + kDspReadStatus);  // acknowledges the DSP's interrupt
  pc::PortOut(kPicCommand, kEndOfInterrupt);
}

}  // namespace

bool ReadDsp(uint8_t* byte) {
  for (int i = 0; i < 512; ++i) {
    if (pc::PortIn(CardBasePort + kDspReadStatus) & 0x80) {
      *byte = pc::PortIn(CardBasePort + kDspReadData);
      return true;
    }
  }
  return false;
}

bool WriteDsp(uint8_t byte) {
  for (int i = 0; i < 512; ++i) {
    if (!(pc::PortIn(CardBasePort + kDspWrite) & 0x80)) {
      pc::PortOut(CardBasePort + kDspWrite, byte);
      return true;
    }
  }
  return false;
}

// It follows a probe in which the DSP has just answered, so the wait is
// short; still, a DSP that stays busy must not hang the program: after
// 65536 polls the byte is written anyway (and the test then finds no line).
void WriteDspWait(uint8_t byte) {
  for (int i = 0; i < 65536 && (pc::PortIn(CardBasePort + kDspWrite) & 0x80); ++i) {
  }
  pc::PortOut(CardBasePort + kDspWrite, byte);
}

bool ResetDsp() {
  pc::PortOut(CardBasePort + kDspReset, 1);
  volatile int pass = 256;  // an empty count-down loop
  while (pass != 0) {
    pc::SpinPause();
    pass = pass - 1;
  }
  pc::PortOut(CardBasePort + kDspReset, 0);
  for (int attempt = 0; attempt < 32; ++attempt) {
    uint8_t byte;
    if (ReadDsp(&byte) && byte == 0xAA) return true;
  }
  return false;
}

void WriteFm(uint8_t reg, uint8_t value) {
  pc::PortOut(CardBasePort + kFmAddress, reg);
  WaitPasses(FmShortDelay);
  pc::PortOut(CardBasePort + kFmData, value);
  WaitPasses(FmLongDelay);
}

bool WaitFmStatus(uint8_t expected) {
  for (int i = 0; i < 64; ++i)
    if ((pc::PortIn(CardBasePort + kFmAddress) & 0xE0) == (expected & 0xE0)) return true;
  return false;
}

Handler GetVector(uint8_t vector) {
  const bool enabled = pc::InterruptsEnabled();
  pc::DisableInterrupts();
  Handler h = pc::ReadVector(vector);
  if (enabled) pc::EnableInterrupts();
  return h;
}

void SetVector(uint8_t vector, Handler handler) {
  const bool enabled = pc::InterruptsEnabled();
  pc::DisableInterrupts();
  pc::WriteVector(vector, handler);
  if (enabled) pc::EnableInterrupts();
}

void SetTimer0(uint16_t divisor) {
  pc::PortOut(kTimerControl, 0x36);
  pc::PortOut(kTimer0, divisor & 0xFF);
  pc::PortOut(kTimer0, divisor >> 8);
}

void CalibrateDelays() {
  const Handler saved = GetVector(8);
  pc::DisableInterrupts();
  const uint8_t mask = pc::PortIn(kPicMask);
  pc::PortOut(kPicMask, 0xFE);
  SetTimer0(7000);
  SetVector(8, &CalibrationHandler);
  CalibrationFlag.store(0);
  uint64_t n = 0;
  pc::EnableInterrupts();
  while (CalibrationFlag.load() == 0) pc::SpinPause();
  while (CalibrationFlag.load() != 0) pc::SpinPause();
  while (CalibrationFlag.load() == 0) {
    pc::SpinPause();
    ++n;
  }
  pc::DisableInterrupts();
  pc::PortOut(kPicMask, mask);
  SetTimer0(0xFFFF);
  pc::EnableInterrupts();
  SetVector(8, saved);
  const uint64_t shortDelay = std::min<uint64_t>(9 * n / 1024, UINT32_MAX / 7);
  FmShortDelay = static_cast<uint32_t>(shortDelay);
  FmLongDelay = static_cast<uint32_t>(7 * shortDelay);
}

uint8_t ProbePort() {
  uint8_t bits = 0;
  const uint16_t base = CardBasePort;
  // Echo test.
  pc::PortOut(base + kDspReset, 0xC6);
  pc::PortOut(base + kDspReadData, 0x00);
  bool echoed = pc::PortIn(base + kDspReadData) == 0xC6;
  if (echoed) {
    pc::PortOut(base + kDspReset, 0x39);
    pc::PortOut(base + kDspReadData, 0x00);
    echoed = pc::PortIn(base + kDspReadData) == 0x39;
  }
  if (echoed) {
    bits = 1;
  } else {
    // DSP test: E0h answers the complement of the byte after it.
    uint8_t answer = 0;
    if (ResetDsp() && WriteDsp(0xE0) && WriteDsp(0xC6) && ReadDsp(&answer) && answer == 0x39) {
      bits = 4;
      CalibrateDelays();
    }
  }
  // FM test: timer 1 must raise its flag and the chip's interrupt bit.
  WriteFm(0x01, 0x00);
  WriteFm(0x04, 0x60);
  WriteFm(0x04, 0x80);
  if (!WaitFmStatus(0x00)) return bits;
  WriteFm(0x02, 0xFF);
  WriteFm(0x04, 0x21);
  if (!WaitFmStatus(0xC0)) return bits;
  WriteFm(0x04, 0x60);
  WriteFm(0x04, 0x80);
  return bits + 2;
}

uint8_t DetectCard() {
  for (uint16_t port : {0x220, 0x230, 0x240, 0x250, 0x260}) {
    CardBasePort = port;
    if (const uint8_t bits = ProbePort()) return bits;
  }
  CardBasePort = 0x210;
  return ProbePort();
}

uint16_t TestInterruptLine() {
  static constexpr uint8_t kVectors[4] = {0x0A, 0x0B, 0x0D, 0x0F};
  static constexpr Handler kHandlers[4] = {&LineHandler<2>, &LineHandler<3>, &LineHandler<5>, &LineHandler<7>};
  Handler saved[4];
  for (int i = 0; i < 4; ++i) {
    saved[i] = GetVector(kVectors[i]);
    SetVector(kVectors[i], kHandlers[i]);
  }
  const uint8_t mask = pc::PortIn(kPicMask);
  pc::PortOut(kPicMask, mask & 0x53);
  CardIrq.store(0);
  WriteDspWait(0xF2);
  for (int i = 0; i < 65536; ++i)
    if (CardIrq.load() != 0) break;
  pc::PortOut(kPicMask, mask);
  for (int i = 3; i >= 0; --i) SetVector(kVectors[i], saved[i]);
  return CardIrq.load();
}
