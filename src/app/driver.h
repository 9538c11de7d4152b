#pragma once
// The program driver: command line, module loop, exit status.

// Runs the whole program as the user called it. Never returns: every end goes
// through pc::ExitProgram with the status.
[[noreturn]] void QuavermillMain(int argc, char** argv);
