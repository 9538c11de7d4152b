// Channel 0 of the 8253 timer: the divisor written at 40h in the access mode
// set at 43h, the running count latched and read back, and line 0 raised at
// 1193182 / divisor Hz. In real time a host thread ticks, only while a
// program's handler sits in vector 08h (the BIOS handler observes nothing);
// in virtual time the ticks fall due as the machine clock moves, so the
// delay calibration is exact, repeatable and takes no host time.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/devices.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"

namespace pc {
namespace {

constexpr double kPitHz = 1193182.0;
// Host ticks faster than this would only burn the host CPU; shorter
// divisors are delivered at this rate instead.
constexpr double kMaxHostTickHz = 10000.0;

double TickHz(uint32_t divisor) {
  const double hz = kPitHz / (divisor == 0 ? 65536.0 : divisor);
  return hz > kMaxHostTickHz ? kMaxHostTickHz : hz;
}

class Pit final : public PortDevice {
 public:
  bool Claims(uint16_t port) const override { return port == ports::kTimer0 || port == ports::kTimerControl; }

  uint8_t In(uint16_t port) override {
    if (port != ports::kTimer0) return 0xFF;
    std::lock_guard lock(mutex);
    if (latchBytesLeft == 0) LatchCount();
    const uint8_t value = latchBytesLeft == 2 ? latchedCount & 0xFF : latchedCount >> 8;
    --latchBytesLeft;
    return value;
  }

  void Out(uint16_t port, uint8_t value) override {
    std::lock_guard lock(mutex);
    if (port == ports::kTimerControl) {
      if ((value >> 6) != 0) return;  // channels 1 and 2 are not wired to anything here
      const int access = (value >> 4) & 3;
      if (access == 0) {  // counter latch
        LatchCount();
        return;
      }
      accessMode = access;
      expectHigh = access == 2;
      return;
    }
    bool complete = false;
    if (accessMode == 3 && !expectHigh) {
      pendingLow = value;
      expectHigh = true;
    } else if (accessMode == 3) {
      divisor = pendingLow | (value << 8);
      expectHigh = false;
      complete = true;
    } else if (accessMode == 1) {
      divisor = value;
      complete = true;
    } else {
      divisor = value << 8;
      complete = true;
    }
    if (complete) {
      countStart = std::chrono::steady_clock::now();
      Rearm();
      changed.notify_all();
    }
  }

  // The running count, from the time since the divisor was loaded. Caller holds mutex.
  void LatchCount() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - countStart).count();
    const double full = divisor == 0 ? 65536.0 : divisor;
    const double phase = elapsed * kPitHz / full;
    latchedCount = static_cast<uint16_t>(full - (phase - static_cast<double>(static_cast<uint64_t>(phase))) * full);
    latchBytesLeft = 2;
  }

  // Virtual time: the next tick one period after now, as the count restarts
  // when a divisor is loaded. Caller holds mutex.
  void Rearm() {
    virtualPeriod = (divisor == 0 ? 65536.0 : divisor) * 1e6 / kPitHz;
    nextVirtualTick = static_cast<double>(MachineMicros()) + virtualPeriod;
    nextTickDue.store(static_cast<uint64_t>(nextVirtualTick));
  }

  std::mutex mutex;
  std::condition_variable changed;
  uint32_t divisor = 0;  // 0 = 65536
  int accessMode = 3;    // 1 low byte, 2 high byte, 3 low then high
  bool expectHigh = false;
  uint8_t pendingLow = 0;
  uint64_t generation = 0;  // a running tick thread serves one generation
  bool threadRunning = false;
  bool handler = false;
  std::chrono::steady_clock::time_point countStart = std::chrono::steady_clock::now();
  uint16_t latchedCount = 0;
  int latchBytesLeft = 0;
  double nextVirtualTick = 0;
  double virtualPeriod = 0;
  std::atomic<bool> virtualTicks{false};  // a program's handler, in virtual time
  std::atomic<uint64_t> nextTickDue{0};   // nextVirtualTick, rounded down to whole microseconds
};

Pit& ThePit() {
  static Pit* pit = new Pit;  // never destroyed: the tick thread may outlive main
  return *pit;
}

// One tick thread per generation; a newer generation (or none needed) ends it.
void TickThread(uint64_t generation) {
  Pit& t = ThePit();
  using clock = std::chrono::steady_clock;
  std::unique_lock lock(t.mutex);
  uint32_t divisor = t.divisor;
  auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / TickHz(divisor)));
  auto next = t.countStart + period;
  while (t.generation == generation) {
    if (t.changed.wait_until(lock, next, [&] { return t.generation != generation || t.divisor != divisor; })) {
      if (t.generation != generation) break;
      divisor = t.divisor;
      period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / TickHz(divisor)));
      next = t.countStart + period;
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

}  // namespace

PortDevice& Timer() { return ThePit(); }

void ResetTimer() {
  Pit& t = ThePit();
  {
    std::lock_guard lock(t.mutex);
    t.divisor = 0;
    t.accessMode = 3;
    t.expectHigh = false;
    t.latchBytesLeft = 0;
    t.countStart = std::chrono::steady_clock::now();
  }
  TimerHandlerChanged(false);
}

uint32_t TimerDivisor() {
  Pit& t = ThePit();
  std::lock_guard lock(t.mutex);
  return t.divisor;
}

void TimerHandlerChanged(bool programHandler) {
  Pit& t = ThePit();
  {
    std::lock_guard lock(t.mutex);
    t.handler = programHandler;
    t.virtualTicks.store(programHandler && VirtualTime());
    t.Rearm();
    const bool thread = programHandler && !VirtualTime();
    if (thread == t.threadRunning) return;
    ++t.generation;
    t.threadRunning = thread;
    t.changed.notify_all();
    if (!thread) return;
    try {
      std::thread(TickThread, t.generation).detach();
      return;
    } catch (const std::system_error&) {
      t.threadRunning = false;
    }
  }
  // A program that installs a timer handler waits for its ticks: without the
  // thread that delivers them it would wait for ever.
  NoResource("a thread for the timer");
}

void TimerClockMoved(uint64_t micros) {
  Pit& t = ThePit();
  // No lock while nothing listens, nor before the next tick is due.
  if (!t.virtualTicks.load(std::memory_order_relaxed) || micros < t.nextTickDue.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(t.mutex);
    if (!t.handler || !VirtualTime()) return;
    const double now = static_cast<double>(micros);
    if (now < t.nextVirtualTick) return;
    // One raise a move: the controller latches one request, so the ticks a
    // long halt passes would be lost anyway; far behind, the count catches up.
    t.nextVirtualTick += t.virtualPeriod;
    if (now >= t.nextVirtualTick + 1000 * t.virtualPeriod)
      t.nextVirtualTick += t.virtualPeriod * std::floor((now - t.nextVirtualTick) / t.virtualPeriod + 1);
    t.nextTickDue.store(static_cast<uint64_t>(t.nextVirtualTick));
  }
  RaiseLine(0);
}

}  // namespace pc
