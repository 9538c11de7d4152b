// The 8259 interrupt controller: request, mask and in-service registers at
// 20h/21h, fixed priorities (line 0 highest), non-specific and specific end
// of interrupt. Delivery itself (the CPU's flag, the vectors) is the bus's.
#include <atomic>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/devices.h"

namespace pc {
namespace {

constexpr uint8_t kPowerOnMask = 0xB8;

class Pic final : public PortDevice {
 public:
  bool Claims(uint16_t port) const override { return port == ports::kPicCommand || port == ports::kPicMask; }

  uint8_t In(uint16_t port) override { return port == ports::kPicCommand ? requests.load() : mask.load(); }

  void Out(uint16_t port, uint8_t value) override {
    if (port == ports::kPicCommand) {
      if (value == ports::kEndOfInterrupt) {  // the highest-priority line in service
        const uint8_t isr = inService.load();
        if (isr) inService.fetch_and(static_cast<uint8_t>(~(isr & -isr)));
      } else if ((value & 0xF8) == ports::kSpecificEoi) {
        inService.fetch_and(static_cast<uint8_t>(~(1u << (value & 7))));
      }
    } else {
      mask.store(value);
    }
    DeliverPending();  // a line that could not be taken may be taken now
  }

  std::atomic<uint8_t> mask{kPowerOnMask};
  std::atomic<uint8_t> inService{0};
  std::atomic<uint8_t> requests{0};
};

Pic& ThePic() {
  static Pic* pic = new Pic;  // never destroyed: device threads may outlive main
  return *pic;
}

}  // namespace

PortDevice& InterruptController() { return ThePic(); }

void ResetInterruptController() {
  Pic& p = ThePic();
  p.mask.store(kPowerOnMask);
  p.inService.store(0);
  p.requests.store(0);
}

void RequestLine(int line) { ThePic().requests.fetch_or(static_cast<uint8_t>(1u << line)); }

int DeliverableLine() {
  Pic& p = ThePic();
  const uint8_t ready = p.requests.load() & ~p.mask.load();
  const uint8_t busy = p.inService.load();
  for (int line = 0; line < 8; ++line) {
    const uint8_t bit = 1u << line;
    if (busy & bit) return -1;  // this line or a higher one is in service
    if (ready & bit) return line;
  }
  return -1;
}

void AcknowledgeLine(int line) {
  Pic& p = ThePic();
  const uint8_t bit = 1u << line;
  p.requests.fetch_and(static_cast<uint8_t>(~bit));
  p.inService.fetch_or(bit);
}

}  // namespace pc
