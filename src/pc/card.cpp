// The stand-in sound card's ports: the DSP (reset handshake, command E0h,
// F2h and the two status bits) and the FM chip's status and timers, which is
// all the system's detection and interrupt test ask of it. The timers run on
// host time, so the FM test's waits must really wait.
#include "pc/private/card.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/devices.h"
#include "pc/private/machine.h"

namespace pc {
namespace {

using Clock = std::chrono::steady_clock;

class Card final : public PortDevice {
 public:
  explicit Card(const CardSetup& s) : setup_(s) {}

  bool Claims(uint16_t port) const override { return port >= setup_.port && port < setup_.port + ports::kCardSpan; }

  uint8_t In(uint16_t port) override {
    std::lock_guard lock(mutex_);
    const int reg = port - setup_.port;
    if (reg == ports::kFmAddress || reg == ports::kFmData) return setup_.fm ? FmStatus() : 0xFF;
    if (reg == ports::kDspReadData && setup_.echoes) return lastReset_;
    if (!setup_.dsp) return 0xFF;
    switch (reg) {
      case ports::kDspReadData:
        if (!output_.empty()) {
          lastData_ = output_.front();
          output_.pop_front();
        }
        return lastData_;
      case ports::kDspWrite: return 0x7F;  // never busy
      case ports::kDspReadStatus:
        irqPending_ = false;  // reading the read status acknowledges the interrupt
        return output_.empty() ? 0x7F : 0xFF;
      default: return 0xFF;
    }
  }

  void Out(uint16_t port, uint8_t value) override {
    int raise = -1;
    {
      std::lock_guard lock(mutex_);
      const int reg = port - setup_.port;
      if (reg == ports::kFmAddress && setup_.fm) {
        fmIndex_ = value;
      } else if (reg == ports::kFmData && setup_.fm) {
        FmWrite(value);
      } else if (reg == ports::kDspReset) {
        lastReset_ = value;
        if (!setup_.dsp) return;
        const bool line = value & 1;
        if (resetLine_ && !line) {  // the falling edge ends a reset
          output_.assign(1, 0xAA);
          argsWanted_ = 0;
        }
        resetLine_ = line;
      } else if (setup_.dsp && reg == ports::kDspWrite && !resetLine_) {
        raise = DspWrite(value);
      }
    }
    // Outside the lock: the handler reads kDspReadStatus.
    if (raise >= 0) RaiseLine(raise);
  }

 private:
  // Returns the line to raise, or -1.
  int DspWrite(uint8_t value) {
    if (argsWanted_ > 0) {
      --argsWanted_;
      if (command_ == 0xE0) output_.push_back(setup_.badComplement ? value : static_cast<uint8_t>(~value));
      return -1;
    }
    command_ = value;
    switch (value) {
      case 0xE0: argsWanted_ = 1; break;  // complement of the next byte
      case 0x10:
      case 0x40:
      case 0x38: argsWanted_ = 1; break;  // direct DAC, time constant, MIDI out
      case 0x14:
      case 0x24:
      case 0x48: argsWanted_ = 2; break;  // block lengths
      case 0xE1:
        output_.push_back(0x02);
        output_.push_back(0x01);
        break;  // version 2.01
      case 0xF2:
        if (setup_.raisesIrq) {
          irqPending_ = true;
          return setup_.irq;
        }
        break;
      default: break;  // speaker D1h/D3h, halt/continue D0h/D4h: nothing to answer
    }
    return -1;
  }

  uint8_t FmStatus() {
    const auto now = pc::MachineNow();
    // A running timer overflows every (256 - preset) ticks and reloads; a
    // flag is set by an overflow after the last reset of the flags.
    for (int t = 0; t < 2; ++t) {
      if (!timerOn_[t] || (fmRegs_[4] & (0x40 >> t))) continue;
      const auto period = std::chrono::microseconds(t == 0 ? 80 : 320) * (256 - fmRegs_[2 + t]);
      const auto overflows = static_cast<uint64_t>((now - timerStart_[t]) / period);
      if (overflows > overflowsAtReset_[t]) fmFlags_ |= 0x40 >> t;
    }
    return static_cast<uint8_t>((fmFlags_ ? 0x80 : 0) | fmFlags_ | 0x06);
  }

  void FmWrite(uint8_t value) {
    if (fmIndex_ == 4 && (value & 0x80)) {  // reset the flags; the other bits are ignored
      fmFlags_ = 0;
      const auto now = pc::MachineNow();
      for (int t = 0; t < 2; ++t) {
        const auto period = std::chrono::microseconds(t == 0 ? 80 : 320) * (256 - fmRegs_[2 + t]);
        overflowsAtReset_[t] = timerOn_[t] ? static_cast<uint64_t>((now - timerStart_[t]) / period) : 0;
      }
      return;
    }
    fmRegs_[fmIndex_] = value;
    if (fmIndex_ != 4) return;
    for (int t = 0; t < 2; ++t) {
      const bool on = value & (1 << t);
      if (on && !timerOn_[t]) {
        timerStart_[t] = pc::MachineNow();
        overflowsAtReset_[t] = 0;
      }
      timerOn_[t] = on;
    }
  }

  CardSetup setup_;
  std::mutex mutex_;
  bool resetLine_ = false;
  uint8_t lastReset_ = 0;
  uint8_t lastData_ = 0xFF;
  std::deque<uint8_t> output_;
  uint8_t command_ = 0;
  int argsWanted_ = 0;
  bool irqPending_ = false;
  uint8_t fmIndex_ = 0;
  uint8_t fmRegs_[256] = {};
  uint8_t fmFlags_ = 0;
  bool timerOn_[2] = {};
  Clock::time_point timerStart_[2];
  uint64_t overflowsAtReset_[2] = {};
};

struct CardSlot {
  std::mutex mutex;
  Card* card = nullptr;
  std::vector<Card*> retired;  // kept: a handler on another thread may still be reading a port
  CardSetup setup;
};

CardSlot& Slot() {
  static CardSlot* slot = new CardSlot;  // never destroyed (threads may outlive main)
  return *slot;
}

}  // namespace

void SetUpCard(const CardSetup& setup) {
  CardSlot& s = Slot();
  std::lock_guard lock(s.mutex);
  if (s.card) {
    DetachDevice(s.card);
    s.retired.push_back(s.card);
    s.card = nullptr;
  }
  s.setup = setup;
  if (setup.present) s.card = new Card(setup);
}

const CardSetup& CardSettings() { return Slot().setup; }

PortDevice* CardPorts() {
  CardSlot& s = Slot();
  std::lock_guard lock(s.mutex);
  return s.card;
}

bool ParseBlaster(const char* text, CardSetup& setup, std::string* error) {
  std::string_view rest = text ? text : "";
  // A value with none of the letters the usual form has is no BLASTER
  // setting at all (a typo, a stray word): say so rather than play on the
  // defaults.
  bool known = rest.find_first_not_of(" \t") == std::string_view::npos;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    const char letter = token[0] & ~0x20;
    const std::string_view digits = token.substr(1);
    if (std::string_view("ADIHMPT").find(letter) != std::string_view::npos) known = true;
    if (letter == 'A') {
      unsigned value = 0;
      bool ok = !digits.empty() && digits.size() <= 4;
      for (char c : digits) {
        const int d = (c >= '0' && c <= '9')                     ? c - '0'
                      : ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10
                                                                 : -1;
        if (d < 0) ok = false;
        value = value * 16 + (d < 0 ? 0 : d);
      }
      if (!ok || value < 0x210 || value > 0x260) {
        if (error) *error = "BLASTER: bad port \"" + Printable(std::string(token)) + "\" (expected A210 to A260)";
        return false;
      }
      setup.port = static_cast<uint16_t>(value);
    } else if (letter == 'D') {
      if (digits.size() != 1 || digits[0] < '0' || digits[0] > '7') {
        if (error) *error = "BLASTER: bad DMA channel \"" + Printable(std::string(token)) + "\" (expected D0 to D7)";
        return false;
      }
      setup.dma = digits[0] - '0';
    } else if (letter == 'I') {
      unsigned value = 0;
      bool ok = !digits.empty() && digits.size() <= 2;
      for (char c : digits) {
        if (c < '0' || c > '9') ok = false;
        value = value * 10 + (c - '0');
      }
      if (!ok || value > 15) {
        if (error)
          *error = "BLASTER: bad interrupt line \"" + Printable(std::string(token)) + "\" (expected I0 to I15)";
        return false;
      }
      setup.irq = static_cast<int>(value);
    }
    // H, M, P, T and the rest say nothing this card needs.
  }
  if (!known) {
    if (error) *error = "BLASTER: \"" + Printable(text) + "\" is not of the form A220 I5 D1";
    return false;
  }
  return true;
}

}  // namespace pc
