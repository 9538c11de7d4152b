#pragma once
// The stand-in PC's own side of the machine: what its parts share, and what
// the tests set up instead of the environment. Not for the program.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/common.h"
#include "pc/machine.h"

namespace pc {

// Real time (the host audio device) or virtual time (file and null output).
bool VirtualTime();
// Any thread: an interrupt-like event happened; wakes a halted main thread.
void Wake();

// The thread that called StartMachine or ConfigureMachine.
bool OnMainThread();

// Host output choice, as QUAVERMILL_OUTPUT spells it: the kind is the word
// of its row in the outputs' table (machine.cpp), in lower case.
struct OutputChoice {
  std::string kind = "device";
  std::string path;
};
// "device" (also empty), "null", "wav:PATH", "raw:PATH"; the word in any
// case. False with a one-line reason otherwise ("memory" too: the tests'
// capture is theirs, through MachineConfig).
bool ParseOutputSetting(const std::string& text, OutputChoice& choice, std::string* error);

}  // namespace pc

namespace pc {

// The machine as the tests set it up, instead of from the environment.
struct MachineConfig {
  std::string output = "memory";  // "device", "wav:PATH", "raw:PATH", "null", "memory"
  bool cardPresent = true;
  uint16_t cardPort = 0x220;
  int cardIrq = 5;
  std::string keys;     // QUAVERMILL_KEYS syntax: "SAMPLES:KEY,..."
  uint32_t passes = 1;  // QUAVERMILL_PASSES as a number; 0 = forever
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
// The card's sample count at which the next scripted key becomes available,
// when that is still ahead of `played`; UINT64_MAX otherwise (no script, no
// key left, or one waiting already). A halt in virtual time wakes there.
uint64_t NextScriptedKeyAfter(uint64_t played);
// Whether the keys come from such a script (set before the machine starts).
bool KeysScripted();
// The screen's host settings (the terminal, the snapshot) put in place, from
// the settings StartMachine read.
void ApplyScreenSettings();
// Whether a key can still come while the machine clock stands still: the
// user's keyboard (ApplyScreenSettings), or a scripted key already due.
bool KeyCanEndAHalt();
// "memory" output: every byte the card's DAC has played since ConfigureMachine.
const std::vector<uint8_t>& CapturedOutput();

}  // namespace pc
