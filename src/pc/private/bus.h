#pragma once
// The bus's own side: devices bound to ports, interrupt lines, the clock and
// the test observers. Not for the program.
#include <chrono>
#include <cstdint>
#include <functional>

#include "pc/bus.h"

namespace pc {

// A device raises an interrupt line (0..7). From the main thread it is taken
// before this returns (when the flag is set and the line unmasked); from a
// device thread it runs on that thread.
void RaiseLine(int line);
// Takes every interrupt that may be taken now, on the calling thread.
void DeliverPending();

// Devices attach their port handlers here.
struct PortDevice {
  virtual ~PortDevice() = default;
  virtual bool Claims(uint16_t port) const = 0;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};
void AttachDevice(PortDevice* device);
void DetachDevice(PortDevice* device);
// Every device off the bus (before the machine binds its devices anew).
void DetachAllDevices();

// The machine's clock: host time in real time; in virtual time the passes,
// polls and halts of the program, each of a fixed cost (see SpinPause).
std::chrono::steady_clock::time_point MachineNow();
// Virtual time: the clock in microseconds, and its moving on by the program's
// work; ticks of the timer that fall due are raised as it moves.
uint64_t MachineMicros();
// The machine time of one SpinPause in virtual time. The stand-in's CPU is a
// slow one: the delay calibration counts about 370 passes in a timer period
// of 5.9 ms instead of 5900 at a microsecond a pass, and its waits come out
// at 3 and 21 passes, the same machine time in a sixteenth of the host's
// steps (start-up spins some 1500 passes instead of 20000). Much slower and
// the short wait would round down to 0, which the program takes as 65536.
constexpr uint64_t kSpinPassMicros = 16;
void AdvanceMachineClock(uint64_t micros);
void MachineClockTo(uint64_t micros);  // to at least this time

// The 8253 channel 0 divisor as last programmed (0 stands for 65536).
uint32_t TimerDivisor();
// The handler every vector holds at power-on: acknowledges its line at the
// interrupt controller and returns (the BIOS's own work is not modelled).
void BiosDefaultHandler();
// Power-on state: default handlers in 08h..0Fh, interrupts enabled, the
// machine clock at 0; the interrupt controller and the timer at power-on.
void ResetBus();
// Tests: every port access as it happens (out = true for a write; value is
// what was written or read). An empty function removes the observer.
using PortObserver = std::function<void(uint16_t port, uint8_t value, bool out)>;
void ObservePorts(PortObserver observer);

}  // namespace pc
