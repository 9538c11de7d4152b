#pragma once
// The stand-in PC as a whole: host settings, its clock, halting.
#include <cstdint>

namespace pc {

// Reads the host settings (every row of the table in settings.cpp, which the
// README lists), builds the devices and registers the exit hooks. A bad
// setting is a one-line message on stderr and status 1.
void StartMachine();
// The command line as it was typed, kept by DOS as a program's command tail
// is (the program upper-cases its own copy): for the notes that name a file
// as the user wrote it. An output that is one of the files it names (by any
// spelling, or a wildcard's match) ends the run here, before anything is
// written: one line, status 1.
void KeepCommandLine(int argc, char** argv);

// HLT: wait for the next interrupt-like event (a marker stored by the voice
// driver, a key, a timer tick). In virtual time this is where the card plays.
void Halt();

}  // namespace pc
