#pragma once
// The stand-in PC's bus: ports, interrupt vectors, the CPU interrupt flag,
// the 8259 interrupt controller and the 8253 timer.
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// Vectors 08h..0Fh (the hardware lines 0..7).
InterruptHandler ReadVector(uint8_t vector);
void WriteVector(uint8_t vector, InterruptHandler handler);

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI
bool InterruptsEnabled();

// A device raises an interrupt line (0..7). From the main thread it is taken
// before this returns (when the flag is set and the line unmasked); from a
// device thread it runs on that thread.
void RaiseLine(int line);

// Devices attach their port handlers here.
struct PortDevice {
  virtual ~PortDevice() = default;
  virtual bool Claims(uint16_t port) const = 0;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};
void AttachDevice(PortDevice* device);
void DetachDevice(PortDevice* device);

}  // namespace pc
