// Placeholder until the bus lands.
#include "pc/bus.h"
namespace pc {
uint8_t PortIn(uint16_t) { return 0xFF; }
void PortOut(uint16_t, uint8_t) {}
static InterruptHandler vectors[16];
InterruptHandler ReadVector(uint8_t v) { return vectors[v & 15]; }
void WriteVector(uint8_t v, InterruptHandler h) { vectors[v & 15] = h; }
void DisableInterrupts() {}
void EnableInterrupts() {}
bool InterruptsEnabled() { return true; }
void RaiseLine(int) {}
void AttachDevice(PortDevice*) {}
void DetachDevice(PortDevice*) {}
}  // namespace pc
