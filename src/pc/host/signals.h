#pragma once
// The host's signals, taken on a thread of their own.
namespace pc::host {

struct SignalActions {
  void (*end)(int status);  // SIGINT, SIGTERM, SIGHUP, SIGQUIT: 128 + the signal
  void (*suspend)();        // before a stop (Ctrl-Z)
  void (*resume)();         // after it, and at every SIGCONT
  void (*outOfMemory)();    // asked for by EndForMemory
};
// Blocks the signals in the calling thread (so in every thread started after
// it) and starts the thread that takes them. Call before any other thread
// exists. False when the thread cannot be started.
bool StartSignalThread(const SignalActions& actions);
// From a thread that found no memory: the signal thread runs outOfMemory,
// where no lock the failing thread holds is in the way. Needs no memory;
// false when there is no signal thread to ask.
bool EndForMemory();
// Threads started from now on get stacks of a size that fits their work
// rather than the system's default, so a resource limit on address space
// still leaves room for them.
void LimitThreadStacks();

}  // namespace pc::host
