#pragma once
// The stand-in sound card: its DSP and FM chip at the base port, its IRQ line.
// The voice driver (voice.cpp) plays the card's DAC; this is the port side.
#include <cstdint>
#include <string>

namespace pc {

struct CardSetup {
  bool present = true;
  uint16_t port = 0x220;
  int irq = 5;  // 0..15; lines above 7 reach nothing on this machine (no second controller)
  int dma = 1;  // 0..7; the voice driver is set up for channel 1 and fails to start on another
  // Faults, for tests of the detection: a card that is only an FM chip, one
  // without FM chip, a data port that echoes the reset port, a DSP that gets
  // command E0h wrong, one whose F2h raises nothing.
  bool dsp = true;
  bool fm = true;
  bool echoes = false;
  bool badComplement = false;
  bool raisesIrq = true;
};

// Replaces the card (and its state) with this one; not present = no card.
// The machine binds it to the bus (CardPorts).
void SetUpCard(const CardSetup& setup);
const CardSetup& CardSettings();

// "A220 I5 D1 T3": A (hex, 210..260), I (decimal, 0..15) and D (0..7) are
// taken, other letters ignored; empty text keeps the defaults. False with a one-line
// reason when a value is malformed.
bool ParseBlaster(const char* text, CardSetup& setup, std::string* error);

}  // namespace pc
