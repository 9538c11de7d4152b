// The stand-in DOS: console, Ctrl-Break setting, program exit, memory blocks.
#include "pc/private/dos.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/stdfds.h"
#include "pc/private/vga.h"

namespace pc {

namespace {
std::atomic<int> consoleOutError{0};  // the first failure of a write to stdout
}

void ConsoleOut(std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0) {
    int none = 0;
    consoleOutError.compare_exchange_strong(none, errno ? errno : EIO);
  }
}

int ConsoleOutError() { return consoleOutError.load(); }

void ConsoleErr(std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void ClearScreen() {
  uint8_t* video = VideoMemory();
  for (int i = 0; i < 8000; i += 2) {
    video[i] = ' ';
    video[i + 1] = 0x07;
  }
}

void SetExtendedCtrlBreak(bool) {}

// ---- Program exit ----------------------------------------------------------
// Hooks are taken off the list one at a time under the lock, so each runs
// exactly once even if a hook itself ends up in ExitProgram again (that call
// just carries on with the rest of the list). A second thread that calls
// ExitProgram while the first is still at work waits for the first to end
// the process; hooks must therefore never wait for a thread that may call
// ExitProgram. If the first caller is stuck anyway, the waiter ends the
// process itself after a few seconds rather than hang the terminal forever.
namespace {
std::mutex hookLock;
std::vector<void (*)()>& Hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
std::atomic<bool> exiting{false};
std::atomic<std::thread::id> exitingThread{};
std::atomic<int> exitStatus{0};

void RunRemainingHooks() {
  for (;;) {
    void (*hook)() = nullptr;
    {
      std::lock_guard<std::mutex> lock(hookLock);
      if (Hooks().empty()) return;
      hook = Hooks().back();
      Hooks().pop_back();
    }
    hook();
  }
}

// The closing note: written last, after every hook, so that it lands on the
// terminal given back, below whatever the hooks said.
std::mutex noteLock;
std::string& Note() {
  static std::string note;
  return note;
}

[[noreturn]] void EndProcess(int status) {
  {
    std::lock_guard<std::mutex> lock(noteLock);
    if (status != 0 && !Note().empty()) std::fwrite(Note().data(), 1, Note().size(), stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit: the other threads of the stand-in (audio, timer, keys) may still
  // be running, so static destructors must not run under them. Everything
  // that needs undoing was undone by the hooks.
  std::_Exit(status);
}
}  // namespace

void NoteAtExit(std::string_view line) {
  std::lock_guard<std::mutex> lock(noteLock);
  Note().assign(line);
}

void AtProgramExit(void (*hook)()) {
  if (!hook) return;
  std::lock_guard<std::mutex> lock(hookLock);
  Hooks().push_back(hook);
}

int EndingStatus() { return exitStatus.load(); }

namespace {
std::atomic<ExitOverride> exitOverride{nullptr};
}

void OverrideExit(ExitOverride handler) { exitOverride.store(handler); }

void ExitProgram(int status) {
  if (ExitOverride handler = exitOverride.load()) {
    handler(status);
    std::abort();  // an override must not return
  }
  bool expected = false;
  if (exiting.compare_exchange_strong(expected, true)) {
    exitingThread.store(std::this_thread::get_id());
    exitStatus.store(status);
    RunRemainingHooks();
    EndProcess(status);
  }
  if (exitingThread.load() == std::this_thread::get_id()) {
    // Re-entered from a hook: finish the list, keep the first status; only a
    // normal end becomes the failure a hook found (an output file that could
    // not be finished).
    int normal = 0;
    if (status != 0) exitStatus.compare_exchange_strong(normal, status);
    RunRemainingHooks();
    EndProcess(exitStatus.load());
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EndProcess(exitStatus.load());
}

namespace {
std::atomic<bool> noRoom{false};
}  // namespace

bool EndingWithoutRoom() { return noRoom.load(); }

// Said once: every thread that runs short comes here, the first one speaks.
void NoResource(const char* what) {
  if (!noRoom.exchange(true)) {
    std::fflush(stderr);
    host::WriteStderrRaw("quavmill: cannot start: no room for ");
    host::WriteStderrRaw(what);
    host::WriteStderrRaw(" (a resource limit?)\n");
  }
  ExitProgram(1);
}

void OutOfMemory() {
  if (!noRoom.exchange(true)) {
    std::fflush(stderr);
    host::WriteStderrRaw("quavmill: out of memory (a resource limit?)\n");
  }
  ExitProgram(1);
}

// ---- Memory blocks -----------------------------------------------------------
namespace {
std::atomic<int> failCountdown{0};
}

void* AllocBlock(uint32_t size) {
  int n = failCountdown.load();
  while (n > 0 && !failCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) return nullptr;
  return std::malloc(size ? size : 1);
}

void FreeBlock(void* block) { std::free(block); }

void FailAllocationAt(int n) { failCountdown.store(n > 0 ? n : 0); }

}  // namespace pc
