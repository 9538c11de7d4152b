// The stand-in PC's bus: port dispatch to the devices bound to it, the
// interrupt vectors of the eight hardware lines, the CPU's interrupt flag,
// and the machine clock of virtual time.
//
// Interrupt delivery is serialised by one recursive mutex, which stands for
// the single CPU: a handler runs while holding it, so handlers never overlap,
// and DisableInterrupts() takes it too, so once CLI has returned no handler is
// running on another thread. Lines raised while the flag is clear, while the
// line is masked or while it (or a line of higher priority) is in service are
// latched in the interrupt controller and delivered as soon as that changes,
// on the thread that changed it (STI, a mask write, an end of interrupt), the
// way the CPU takes a pending interrupt after the instruction that allowed it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/devices.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"

namespace pc {
namespace {

struct Bus {
  std::mutex devicesMutex;
  std::vector<PortDevice*> devices;

  std::array<std::atomic<InterruptHandler>, 8> vectors{};
  std::atomic<bool> interruptFlag{true};
  std::recursive_mutex cpu;
  int handlerDepth = 0;  // guarded by cpu

  std::mutex observerMutex;
  std::atomic<bool> observed{false};
  PortObserver observer;
};

// Virtual time: the machine clock, moved by the main thread only; a plain
// global, as every pass of a waiting loop moves it.
std::atomic<uint64_t> clockMicros{0};

// Never destroyed: device threads and a late signal-time exit may still use it.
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

PortDevice* DeviceFor(uint16_t port) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  for (PortDevice* d : b.devices)
    if (d->Claims(port)) return d;
  return nullptr;
}

}  // namespace

void DeliverPending() {
  Bus& b = TheBus();
  std::lock_guard lock(b.cpu);
  while (b.interruptFlag.load() && b.handlerDepth == 0) {
    const int line = DeliverableLine();
    if (line < 0) break;
    AcknowledgeLine(line);
    InterruptHandler handler = b.vectors[line].load();
    ++b.handlerDepth;
    if (handler) handler();
    --b.handlerDepth;
    Wake();
  }
}

void BiosDefaultHandler() { PortOut(ports::kPicCommand, ports::kEndOfInterrupt); }

uint8_t PortIn(uint16_t port) {
  uint8_t value = 0xFF;  // an empty bus reads all ones
  if (PortDevice* d = DeviceFor(port)) value = d->In(port);
  Observe(port, value, false);
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  Observe(port, value, true);
  if (PortDevice* d = DeviceFor(port)) d->Out(port, value);
}

InterruptHandler ReadVector(uint8_t vector) {
  if (vector < 8 || vector > 15) return nullptr;  // only the hardware lines exist here
  return TheBus().vectors[vector - 8].load();
}

void WriteVector(uint8_t vector, InterruptHandler handler) {
  if (vector < 8 || vector > 15) return;
  TheBus().vectors[vector - 8].store(handler);
  if (vector == 8) TimerHandlerChanged(handler != &BiosDefaultHandler);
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
  RequestLine(line);
  DeliverPending();
}

void AttachDevice(PortDevice* device) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  if (std::find(b.devices.begin(), b.devices.end(), device) == b.devices.end()) b.devices.push_back(device);
}

void DetachDevice(PortDevice* device) {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  std::erase(b.devices, device);
}

void DetachAllDevices() {
  Bus& b = TheBus();
  std::lock_guard lock(b.devicesMutex);
  b.devices.clear();
}

// ---- The machine clock -------------------------------------------------------

void SpinPause() {
  if (!VirtualTime()) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  AdvanceMachineClock(kSpinPassMicros);
}

uint64_t MachineMicros() { return clockMicros.load(std::memory_order_relaxed); }

void AdvanceMachineClock(uint64_t micros) {
  // One writer: the clock moves only in virtual time, on the main thread (its
  // spins, polls and halts); others only read it. No locked add, then, on
  // the path the calibration's spins take thousands of times.
  const uint64_t now = clockMicros.load(std::memory_order_relaxed) + micros;
  clockMicros.store(now, std::memory_order_relaxed);
  TimerClockMoved(now);
  DacClockMoved(now);
}

void MachineClockTo(uint64_t micros) {
  const uint64_t now = MachineMicros();
  if (micros > now) AdvanceMachineClock(micros - now);
}

std::chrono::steady_clock::time_point MachineNow() {
  if (!VirtualTime()) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(MachineMicros()));
}

void ResetBus() {
  Bus& b = TheBus();
  {
    std::lock_guard lock(b.cpu);
    for (auto& v : b.vectors) v.store(&BiosDefaultHandler);
    b.interruptFlag.store(true);
  }
  clockMicros.store(0);
  ResetInterruptController();
  ResetTimer();
}

void ObservePorts(PortObserver observer) {
  Bus& b = TheBus();
  std::lock_guard lock(b.observerMutex);
  b.observer = std::move(observer);
  b.observed.store(static_cast<bool>(b.observer));
}

}  // namespace pc
