#pragma once
// The stand-in PC's bus as the program sees it: ports, interrupt vectors,
// the CPU's interrupt flag and its pause hint.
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

// One pass of a waiting or counting loop (the x86 PAUSE hint). In virtual
// time it is also what moves the machine's clock: a pass costs a fixed 16
// microseconds of machine time, and the timer ticks by those passes, so the
// delay calibration is exact, repeatable and takes little host time.
void SpinPause();
}  // namespace pc
