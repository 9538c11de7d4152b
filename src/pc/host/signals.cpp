// The signals that end the program, and job control. They are blocked in
// every thread and taken on one of their own, where ending the program
// through its exit hooks is safe: nothing the hooks need is held by a halted
// or mixing main thread for longer than one write.
#include "pc/host/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iterator>
#include <system_error>
#include <thread>

namespace pc::host {
namespace {

SignalActions actions{};
sigset_t taken;
std::atomic<bool> signalThreadUp{false};
pthread_t signalThread;
std::atomic<bool> memoryGone{false};
// The signal EndForMemory wakes the signal thread with: one of the set, sent
// to that thread alone; the flag says what it means.
constexpr int kWake = SIGALRM;

// Every signal whose default is to end the process and that no fault of the
// program's own raises (those, SIGSEGV and its kin, stay as they are: the
// thread that raised one cannot go on). Job control is taken as well.
// SIGXFSZ is not here: it is ignored, so that a write past the file size
// limit fails with EFBIG and the writer says so.
constexpr int kEnding[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGPOLL, SIGPWR,  SIGSTKFLT};
constexpr int kJobControl[] = {SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU};

// The four the program always took (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are
// taken as before, even when inherited as ignored (a shell's background
// job has SIGINT and SIGQUIT ignored, and scripts end such jobs with them).
// The others stay ignored when they were at start (a shell's SIGPIPE): the
// user asked for that.
constexpr int kAlwaysTaken = 4;  // the first four of kEnding
bool StartedIgnored(int signo) {
  struct sigaction now {};
  return sigaction(signo, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

sigset_t TakenSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < std::size(kEnding); ++i)
    if (i < kAlwaysTaken || !StartedIgnored(kEnding[i])) sigaddset(&set, kEnding[i]);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
    if (!StartedIgnored(signo)) sigaddset(&set, signo);
  for (int signo : kJobControl) sigaddset(&set, signo);
  return set;
}

void SignalThread() {
  for (;;) {
    int signo = 0;
    if (sigwait(&taken, &signo) != 0) continue;
    if (memoryGone.load()) {
      actions.outOfMemory();
      continue;
    }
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
  taken = TakenSignals();
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  // A write to a pipe nobody reads fails with EPIPE and the writer says so;
  // the SIGPIPE the kernel sends the writing thread with it stays blocked
  // there (it is that thread's, not the signal thread's), and one sent to
  // the process ends it as the other signals do.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  try {
    std::thread thread(SignalThread);
    signalThread = thread.native_handle();
    thread.detach();
    signalThreadUp.store(true);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool EndForMemory() {
  if (!signalThreadUp.load()) return false;
  memoryGone.store(true);
  // SIGALRM is taken unless it was ignored at start; then any of the set
  // that is, SIGTERM always.
  return pthread_kill(signalThread, sigismember(&taken, kWake) ? kWake : SIGTERM) == 0;
}

void LimitThreadStacks() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, 512 * 1024) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace pc::host
