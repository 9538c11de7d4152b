#pragma once
// The stand-in PC as a whole: host settings, its clock, halting.
#include <cstdint>

namespace pc {

// Reads the host settings (QUAVERMILL_OUTPUT, BLASTER, QUAVERMILL_CARD,
// QUAVERMILL_KEYS, the snapshot setting), builds the devices and registers the
// exit hooks. A bad setting is a one-line message on stderr and status 1.
void StartMachine();

// Real time (the host audio device) or virtual time (file and null output).
bool VirtualTime();

// HLT: wait for the next interrupt-like event (a marker stored by the voice
// driver, a key, a timer tick). In virtual time this is where the card plays.
void Halt();
// Any thread: an interrupt-like event happened; wakes a halted main thread.
void Wake();

}  // namespace pc

#include <string>
#include <vector>

namespace pc {

// The machine as the tests set it up, instead of from the environment.
struct MachineConfig {
  std::string output = "memory";  // "device", "wav:PATH", "raw:PATH", "null", "memory"
  bool cardPresent = true;
  uint16_t cardPort = 0x220;
  int cardIrq = 5;
  std::string keys;               // QUAVERMILL_KEYS syntax: "SAMPLES:KEY,..."
};
void ConfigureMachine(const MachineConfig& config);
// The same with a card given in full (faults for the detection tests).
struct CardSetup;
void ConfigureMachine(const MachineConfig& config, const CardSetup& card);
// Ends the host output as the program's end does: the device closed, the
// output file made whole and put in place. ConfigureMachine does it first.
void FinishOutput();

// Keyboard: keys from a script ("SAMPLES:KEY,...") instead of the terminal;
// an empty script means the terminal. False, with a one-line reason, when the
// script is malformed.
bool SetScriptedKeys(const std::string& script, std::string* error);
// Screen host settings (the snapshot setting): read from the environment by
// StartMachine. False, with a one-line reason, when malformed.
bool ReadScreenSettings(std::string* error);
// "memory" output: every byte the card's DAC has played since ConfigureMachine.
const std::vector<uint8_t>& CapturedOutput();

}  // namespace pc
