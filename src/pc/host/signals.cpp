// The signals that end the program, and job control. They are blocked in
// every thread and taken on one of their own, where ending the program
// through its exit hooks is safe: nothing the hooks need is held by a halted
// or mixing main thread for longer than one write.
#include "pc/host/signals.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

namespace pc::host {
namespace {

SignalActions actions{};

sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU}) sigaddset(&set, signo);
  return set;
}

void SignalThread() {
  const sigset_t set = TakenSignals();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    switch (signo) {
      case SIGTSTP: {
        actions.suspend();
        // The stop itself is the default action of SIGTSTP, taken by this
        // thread alone, so that the shell sees the job stopped by it.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        pthread_kill(pthread_self(), SIGTSTP);  // SIGCONT goes on from here
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        // A process group without a shell's job control (orphaned: the
        // program run straight in a terminal window) is never stopped by
        // SIGTSTP, and no SIGCONT follows: take the terminal back at once.
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT)) actions.resume();
        break;
      }
      case SIGCONT: actions.resume(); break;
      case SIGTTIN:
      case SIGTTOU:
        // A job in the background that touched the terminal: it is not
        // stopped for that; the terminal's owner leaves the terminal alone
        // until the job is in the foreground.
        break;
      default: actions.end(128 + signo);
    }
  }
}

}  // namespace

bool StartSignalThread(const SignalActions& wanted) {
  actions = wanted;
  const sigset_t set = TakenSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    std::thread(SignalThread).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void LimitThreadStacks() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, 512 * 1024) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace pc::host
