// The stand-in PC's bus: port dispatch, the interrupt vectors of the eight
// hardware lines, the CPU's interrupt flag, an 8259 interrupt controller and
// channel 0 of an 8253 timer.
//
// Interrupt delivery is serialised by one recursive mutex, which stands for
// the single CPU: a handler runs while holding it, so handlers never overlap,
// and DisableInterrupts() takes it too, so once CLI has returned no handler is
// running on another thread. Lines raised while the flag is clear, while the
// line is masked or while it (or a line of higher priority) is in service are
// latched in the request register and delivered as soon as that changes, on
// the thread that changed it (STI, a mask write, an end of interrupt), the
// way the CPU takes a pending interrupt after the instruction that allowed it.
#include "pc/private/bus.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/private/machine.h"

namespace pc {
namespace {

constexpr double kPitHz = 1193182.0;
// Host ticks faster than this would only burn the host CPU; shorter
// divisors are delivered at this rate instead.
constexpr double kMaxHostTickHz = 10000.0;
constexpr uint8_t kPowerOnMask = 0xB8;

struct Bus {
  std::mutex devicesMutex;
  std::vector<PortDevice*> devices;

  std::array<std::atomic<InterruptHandler>, 8> vectors{};
  std::atomic<bool> interruptFlag{true};
  std::recursive_mutex cpu;
  int handlerDepth = 0;  // guarded by cpu

  std::atomic<uint8_t> mask{kPowerOnMask};
  std::atomic<uint8_t> inService{0};
  std::atomic<uint8_t> requests{0};

  // 8253 channel 0.
  std::mutex pitMutex;
  std::condition_variable pitChanged;
  uint32_t divisor = 0;  // 0 = 65536
  int accessMode = 3;    // 1 low byte, 2 high byte, 3 low then high
  bool expectHigh = false;
  uint8_t pendingLow = 0;
  uint64_t timerGeneration = 0;  // a running tick thread serves one generation
  bool timerRunning = false;
  std::chrono::steady_clock::time_point countStart = std::chrono::steady_clock::now();
  uint16_t latchedCount = 0;
  int latchBytesLeft = 0;

  // Virtual time: the timer ticks by SpinPause passes instead of a thread.
  std::atomic<bool> virtualTimer{false};
  uint64_t virtualMicros = 0;     // main thread only
  double nextVirtualTick = 0;     // guarded by pitMutex
  double virtualPeriod = 0;       // microseconds, guarded by pitMutex

  std::mutex observerMutex;
  std::atomic<bool> observed{false};
  PortObserver observer;
};

// Never destroyed: the tick thread and a late signal-time exit may still use it.
Bus& TheBus() {
  static Bus* bus = [] {
    Bus* b = new Bus;
    for (auto& v : b->vectors) v.store(&BiosDefaultHandler);
    return b;
  }();
  return *bus;
}

void Observe(uint16_t port, uint8_t value, bool out) {
  Bus& b = TheBus();
  if (!b.observed.load()) return;
  PortObserver copy;
  {
    std::lock_guard lock(b.observerMutex);
    copy = b.observer;
  }
  if (copy) copy(port, value, out);
}

// Highest-priority line that may be taken now, or -1. Caller holds cpu.
int NextDeliverable() {
  Bus& b = TheBus();
  if (!b.interruptFlag.load() || b.handlerDepth > 0) return -1;
  const uint8_t ready = b.requests.load() & ~b.mask.load();
  const uint8_t busy = b.inService.load();
  for (int line = 0; line < 8; ++line) {
    const uint8_t bit = 1u << line;
    if (busy & bit) return -1;  // this line or a higher one is in service
    if (ready & bit) return line;
  }
  return -1;
}

// Takes every interrupt that may be taken now, on the calling thread.
void DeliverPending() {
  Bus& b = TheBus();
  std::lock_guard lock(b.cpu);
  for (int line; (line = NextDeliverable()) >= 0;) {
    const uint8_t bit = 1u << line;
    b.requests.fetch_and(static_cast<uint8_t>(~bit));
    b.inService.fetch_or(bit);
    InterruptHandler handler = b.vectors[line].load();
    ++b.handlerDepth;
    if (handler) handler();
    --b.handlerDepth;
    Wake();
  }
}

double TickHz(uint32_t divisor) {
  const double hz = kPitHz / (divisor == 0 ? 65536.0 : divisor);
  return hz > kMaxHostTickHz ? kMaxHostTickHz : hz;
}

// One tick thread per generation; a newer generation (or none needed) ends it.
void TickThread(uint64_t generation) {
  Bus& b = TheBus();
  using clock = std::chrono::steady_clock;
  std::unique_lock lock(b.pitMutex);
  uint32_t divisor = b.divisor;
  auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / TickHz(divisor)));
  auto next = b.countStart + period;
  while (b.timerGeneration == generation) {
    if (b.pitChanged.wait_until(lock, next, [&] { return b.timerGeneration != generation || b.divisor != divisor; })) {
      if (b.timerGeneration != generation) break;
      divisor = b.divisor;
      period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / TickHz(divisor)));
      next = b.countStart + period;
      continue;
    }
    lock.unlock();
    RaiseLine(0);
    lock.lock();
    next += period;
    const auto now = clock::now();
    if (now > next + 4 * period) next = now + period;  // fell far behind: do not burst
  }
}

// The timer line is only worth a host thread while a program's own handler
// sits in vector 08h; the BIOS handler observes nothing.
void UpdateTimerThread() {
  Bus& b = TheBus();
  bool needed = b.vectors[0].load() != &BiosDefaultHandler;
  std::lock_guard lock(b.pitMutex);
  if (VirtualTime()) {
    // Re-armed at every change, as the count restarts when a divisor is loaded.
    b.virtualPeriod = (b.divisor == 0 ? 65536.0 : b.divisor) * 1e6 / kPitHz;
    b.nextVirtualTick = static_cast<double>(b.virtualMicros) + b.virtualPeriod;
    b.virtualTimer.store(needed);
    needed = false;
  }
  if (needed == b.timerRunning) return;
  ++b.timerGeneration;
  b.timerRunning = needed;
  b.pitChanged.notify_all();
  if (needed) std::thread(TickThread, b.timerGeneration).detach();
}

// The running count, from the time since the divisor was loaded. Caller holds pitMutex.
void LatchCount(Bus& b) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - b.countStart).count();
  const double full = b.divisor == 0 ? 65536.0 : b.divisor;
  const double phase = elapsed * kPitHz / full;
  b.latchedCount = static_cast<uint16_t>(full - (phase - static_cast<double>(static_cast<uint64_t>(phase))) * full);
  b.latchBytesLeft = 2;
}

uint8_t PitIn() {
  Bus& b = TheBus();
  std::lock_guard lock(b.pitMutex);
  if (b.latchBytesLeft == 0) LatchCount(b);
  const uint8_t value = b.latchBytesLeft == 2 ? b.latchedCount & 0xFF : b.latchedCount >> 8;
  --b.latchBytesLeft;
  return value;
}

void PitOut(uint16_t port, uint8_t value) {
  Bus& b = TheBus();
  std::lock_guard lock(b.pitMutex);
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1 and 2 are not wired to anything here
    const int access = (value >> 4) & 3;
    if (access == 0) {  // counter latch
      LatchCount(b);
      return;
    }
    b.accessMode = access;
    b.expectHigh = access == 2;
    return;
  }
  bool complete = false;
  if (b.accessMode == 3 && !b.expectHigh) {
    b.pendingLow = value;
    b.expectHigh = true;
  } else if (b.accessMode == 3) {
    b.divisor = b.pendingLow | (value << 8);
    b.expectHigh = false;
    complete = true;
  } else if (b.accessMode == 1) {
    b.divisor = value;
    complete = true;
  } else {
    b.divisor = value << 8;
    complete = true;
  }
  if (complete) {
    b.countStart = std::chrono::steady_clock::now();
    b.pitChanged.notify_all();
  }
}

PortDevice* DeviceFor(uint16_t port) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  for (PortDevice* d : b.devices)
    if (d->Claims(port)) return d;
  return nullptr;
}

}  // namespace

void BiosDefaultHandler() { PortOut(0x20, 0x20); }

uint8_t PortIn(uint16_t port) {
  Bus& b = TheBus();
  uint8_t value = 0xFF;  // an empty bus reads all ones
  if (port == 0x20) {
    value = b.requests.load();
  } else if (port == 0x21) {
    value = b.mask.load();
  } else if (port == 0x40) {
    value = PitIn();
  } else if (PortDevice* d = DeviceFor(port)) {
    value = d->In(port);
  }
  Observe(port, value, false);
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  Bus& b = TheBus();
  Observe(port, value, true);
  if (port == 0x20) {
    if (value == 0x20) {  // non-specific EOI: the highest-priority line in service
      const uint8_t isr = b.inService.load();
      if (isr) b.inService.fetch_and(static_cast<uint8_t>(~(isr & -isr)));
    } else if ((value & 0xF8) == 0x60) {  // specific EOI
      b.inService.fetch_and(static_cast<uint8_t>(~(1u << (value & 7))));
    }
    DeliverPending();
  } else if (port == 0x21) {
    b.mask.store(value);
    DeliverPending();
  } else if (port == 0x40 || port == 0x43) {
    PitOut(port, value);
  } else if (PortDevice* d = DeviceFor(port)) {
    d->Out(port, value);
  }
}

InterruptHandler ReadVector(uint8_t vector) {
  if (vector < 8 || vector > 15) return nullptr;  // only the hardware lines exist here
  return TheBus().vectors[vector - 8].load();
}

void WriteVector(uint8_t vector, InterruptHandler handler) {
  if (vector < 8 || vector > 15) return;
  TheBus().vectors[vector - 8].store(handler);
  if (vector == 8) UpdateTimerThread();
}

void DisableInterrupts() {
  Bus& b = TheBus();
  std::lock_guard lock(b.cpu);  // waits for a handler running on another thread
  b.interruptFlag.store(false);
}

void EnableInterrupts() {
  TheBus().interruptFlag.store(true);
  DeliverPending();
}

bool InterruptsEnabled() { return TheBus().interruptFlag.load(); }

void RaiseLine(int line) {
  if (line < 0 || line > 7) return;  // no second controller: lines 8..15 reach nothing
  TheBus().requests.fetch_or(static_cast<uint8_t>(1u << line));
  DeliverPending();
}

void AttachDevice(PortDevice* device) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  b.devices.push_back(device);
}

void DetachDevice(PortDevice* device) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  std::erase(b.devices, device);
}

void SpinPause() {
  if (!VirtualTime()) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  Bus& b = TheBus();
  ++b.virtualMicros;
  if (!b.virtualTimer.load(std::memory_order_relaxed)) return;
  bool tick = false;
  {
    std::lock_guard lock(b.pitMutex);
    if (static_cast<double>(b.virtualMicros) >= b.nextVirtualTick) {
      b.nextVirtualTick += b.virtualPeriod;
      tick = true;
    }
  }
  if (tick) RaiseLine(0);
}

std::chrono::steady_clock::time_point MachineNow() {
  if (!VirtualTime()) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(TheBus().virtualMicros));
}

uint32_t TimerDivisor() {
  Bus& b = TheBus();
  std::lock_guard lock(b.pitMutex);
  return b.divisor;
}

void ResetBus() {
  Bus& b = TheBus();
  {
    std::lock_guard lock(b.cpu);
    for (auto& v : b.vectors) v.store(&BiosDefaultHandler);
    b.mask.store(kPowerOnMask);
    b.inService.store(0);
    b.requests.store(0);
    b.interruptFlag.store(true);
  }
  {
    std::lock_guard lock(b.pitMutex);
    b.divisor = 0;
    b.accessMode = 3;
    b.expectHigh = false;
    b.latchBytesLeft = 0;
    b.countStart = std::chrono::steady_clock::now();
  }
  UpdateTimerThread();
}

void ObservePorts(PortObserver observer) {
  Bus& b = TheBus();
  std::lock_guard lock(b.observerMutex);
  b.observer = std::move(observer);
  b.observed.store(static_cast<bool>(b.observer));
}

}  // namespace pc
