#pragma once
// The I/O ports of the stand-in PC's parts, named once for both sides of the
// bus: the program's drivers write them, the devices decode them. As on the
// real hardware, the sound card's registers are offsets from its base port
// (BLASTER's A, 210h..260h).
#include <cstdint>

namespace pc::ports {

// The interrupt controller (8259, the first of a PC's two).
constexpr uint16_t kPicCommand = 0x20;     // write: end of interrupt; read: the request register
constexpr uint16_t kPicMask = 0x21;        // the interrupt mask register
constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific: the highest-priority line in service
constexpr uint8_t kSpecificEoi = 0x60;     // 60h + line

// The timer (8253): counter 0, which drives IRQ 0, and the control port.
constexpr uint16_t kTimer0 = 0x40;
constexpr uint16_t kTimerControl = 0x43;

// The VGA's colour DAC.
constexpr uint16_t kVgaDacReadIndex = 0x3C7;   // the colour to read next
constexpr uint16_t kVgaDacWriteIndex = 0x3C8;  // the colour to write next
constexpr uint16_t kVgaDacData = 0x3C9;        // red, green, blue in turn, 6 bits each

// The sound card, from its base port.
constexpr uint16_t kCardSpan = 0x10;       // ports it answers: base .. base + 0Fh
constexpr uint16_t kDspReset = 0x06;       // write 1 then 0; the DSP then answers AAh
constexpr uint16_t kFmAddress = 0x08;      // write: the FM register; read: the FM status
constexpr uint16_t kFmData = 0x09;         // write: the FM register's value
constexpr uint16_t kDspReadData = 0x0A;    // the DSP's next answer
constexpr uint16_t kDspWrite = 0x0C;       // write: a command or its argument; read: bit 7 busy
constexpr uint16_t kDspReadStatus = 0x0E;  // bit 7: an answer waits; reading acknowledges the IRQ

}  // namespace pc::ports
