#pragma once
// The program driver: command line, module loop, exit status.

// Runs the whole program as the user called it. Never returns: every end goes
// through pc::ExitProgram with the status.
[[noreturn]] void QuavermillMain(int argc, char** argv);

// --help: the usage text alone, at once, status 0: without the beep and the
// waits of the run without arguments, which a user asking for help would
// only wait through.
[[noreturn]] void QuavermillHelp();
