#pragma once
// The stand-in PC's devices, each a port device of its own, and the one place
// that binds them to the bus (machine.cpp, BindDevices).
#include <cstdint>

#include "pc/private/bus.h"

namespace pc {

// The 8259 interrupt controller at 20h/21h.
PortDevice& InterruptController();
// Power-on: mask B8h (timer, keyboard and cascade enabled), nothing requested
// or in service.
void ResetInterruptController();
// A line is requested (latched until it can be taken).
void RequestLine(int line);
// The highest-priority line that may be taken now (requested, unmasked, and
// no line of its priority or higher in service), or -1.
int DeliverableLine();
// The CPU takes the line: from requested to in service.
void AcknowledgeLine(int line);

// The 8253 timer's channel 0 at 40h and its mode port 43h.
PortDevice& Timer();
// Power-on: divisor 65536, count restarted.
void ResetTimer();
// Vector 08h changed: the timer ticks on a host thread (real time) or by the
// machine clock (virtual time) only while a program's handler is there.
void TimerHandlerChanged(bool programHandler);
// Virtual time: the machine clock moved to `micros`; ticks that fell due are
// raised on line 0.
void TimerClockMoved(uint64_t micros);

// The VGA's DAC at 3C7h..3C9h (vga.cpp).
PortDevice& VgaDacPorts();
// The sound card at its base port (card.cpp); nullptr when there is none.
PortDevice* CardPorts();

}  // namespace pc
