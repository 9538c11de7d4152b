#pragma once
// The host's signals, taken on a thread of their own.
namespace pc::host {

struct SignalActions {
  void (*end)(int status);  // SIGINT, SIGTERM, SIGHUP, SIGQUIT: 128 + the signal
  void (*suspend)();        // before a stop (Ctrl-Z)
  void (*resume)();         // after it, and at every SIGCONT
};
// Blocks the signals in the calling thread (so in every thread started after
// it) and starts the thread that takes them. Call before any other thread
// exists. False when the thread cannot be started.
bool StartSignalThread(const SignalActions& actions);
// Threads started from now on get stacks of a size that fits their work
// rather than the system's default, so a resource limit on address space
// still leaves room for them.
void LimitThreadStacks();

}  // namespace pc::host
