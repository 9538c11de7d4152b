// The one owner of the user's terminal. What the program wants (keys, the
// screen) is kept apart from what is applied to the terminal now: a stop, a
// job in the background or the final give-back take the applied modes off,
// and a resume in the foreground puts back what is wanted.
#include "pc/host/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace pc::host {
namespace {

// The screen's modes, as the terminal's entry spells them (the presenter
// sets them before it takes the screen): kept in place, so that giving the
// terminal back needs no memory. ANSI's alternate screen (which saves the
// cursor), hidden cursor and no line wrapping until then.
constexpr size_t kModeRoom = 256;
struct Modes {
  char bytes[kModeRoom];
  size_t size;
  std::string_view view() const { return {bytes, size}; }
};

struct Console {
  std::mutex lock;  // every change of mode and every screen write
  bool closed = false;
  bool suspended = false;
  bool keysWanted = false, screenWanted = false;
  bool keysApplied = false, screenApplied = false;
  bool haveSaved = false;
  termios saved{};
  std::string leaveBytes;
  std::atomic<bool> redraw{false};
  std::atomic<bool> keysLive{false}, screenShowing{false};
  Modes enter{"\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J", 31};
  Modes leave{"\x1b[0m\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l", 31};
};

Console& TheConsole() {
  static Console* c = new Console;  // never destroyed: exit hooks run on any thread
  return *c;
}

void WriteAll(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return;  // the terminal is gone; nothing to show it to
    }
  }
}

// Whether this process's group owns the terminal on fd: a job in the
// background must not change it (tcsetattr would stop it with SIGTTOU).
bool Foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

void ApplyKeys(Console& c) {
  if (c.keysApplied || !c.keysWanted || !::isatty(STDIN_FILENO) || !Foreground(STDIN_FILENO)) return;
  termios now{};
  if (::tcgetattr(STDIN_FILENO, &now) != 0) return;
  if (!c.haveSaved) {
    c.saved = now;
    c.haveSaved = true;
  }
  // No echo and no line editing, with the signal keys kept, so Ctrl-C still
  // interrupts the program (and the exit hooks give the terminal back).
  termios raw = c.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);  // Enter gives 13; Ctrl-S is a key
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  c.keysApplied = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void ApplyScreen(Console& c) {
  if (c.screenApplied || !c.screenWanted || !::isatty(STDOUT_FILENO) || !Foreground(STDOUT_FILENO)) return;
  WriteAll(c.enter.view());
  c.screenApplied = true;
  c.redraw.store(true);
}

// The screen already showing, after the shell had the terminal: the
// cursor hidden and no wrapping again (the entry's own), and a whole frame.
void ApplyScreenAgain(Console& c) {
  // The alternate screen is on already; entering it again would save the
  // cursor a second time, inside it.
  constexpr std::string_view kAlternate = "\x1b[?1049h";
  std::string_view enter = c.enter.view();
  if (enter.starts_with(kAlternate)) enter.remove_prefix(kAlternate.size());
  WriteAll(enter);
  c.screenApplied = true;
  c.redraw.store(true);
}

void Apply(Console& c) {
  if (!c.closed && !c.suspended) {
    ApplyKeys(c);
    ApplyScreen(c);
  }
  c.keysLive.store(c.keysApplied);
  c.screenShowing.store(c.screenApplied);
}

void UndoScreen(Console& c) {
  if (!c.screenApplied) return;
  WriteAll(c.leaveBytes);
  WriteAll(c.leave.view());
  c.screenApplied = false;
}

void UndoKeys(Console& c) {
  if (!c.keysApplied) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &c.saved);
  c.keysApplied = false;
}

void UndoAll(Console& c) {
  UndoScreen(c);
  UndoKeys(c);
  c.keysLive.store(false);
  c.screenShowing.store(false);
}

}  // namespace

bool ConsoleTakeKeys() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (c.closed || !::isatty(STDIN_FILENO)) return false;
  c.keysWanted = true;
  Apply(c);
  return true;
}

bool ConsoleTakeScreen() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (c.closed || !::isatty(STDOUT_FILENO)) return false;
  c.screenWanted = true;
  Apply(c);
  return true;
}

void ConsoleReleaseScreen() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.screenWanted = false;
  UndoScreen(c);
  c.screenShowing.store(false);
}

void ConsoleGiveBack() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.closed = true;
  UndoAll(c);
}

void ConsoleSuspend() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.suspended = true;
  UndoAll(c);
}

bool ConsoleSetScreenModes(std::string_view enter, std::string_view leave) {
  if (enter.size() > kModeRoom || leave.size() > kModeRoom) return false;
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (c.screenApplied) return true;  // in use: the ones it was shown with give it back
  enter.copy(c.enter.bytes, enter.size());
  c.enter.size = enter.size();
  leave.copy(c.leave.bytes, leave.size());
  c.leave.size = leave.size();
  return true;
}

// Also at every SIGCONT, which may follow a stop the program never saw
// (SIGSTOP): the shell took the terminal meanwhile and set its own modes,
// so what was applied before counts for nothing. In the foreground the
// modes go on again and the screen is redrawn; in the background the
// screen is given up (the shell's is shown) and waits for the foreground.
void ConsoleResume() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.suspended = false;
  if (!c.closed) {
    const bool foreground = Foreground(::isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO);
    c.keysApplied = false;
    if (c.screenApplied && !foreground) UndoScreen(c);
    if (c.screenApplied) {
      // Still on the player's screen: only what the shell may have changed.
      c.screenApplied = false;
      ApplyScreenAgain(c);
    }
  }
  Apply(c);
}

void ConsoleRecheck() {
  Console& c = TheConsole();
  if (c.closed || c.suspended) return;  // unlocked peek; Apply looks again under the lock
  std::lock_guard guard(c.lock);
  Apply(c);
}

bool ConsoleScreenShowing() { return TheConsole().screenShowing.load(); }
bool ConsoleKeysLive() { return TheConsole().keysLive.load(); }

bool ConsoleWriteScreen(std::string_view bytes) {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (!c.screenApplied) return false;
  WriteAll(bytes);
  return true;
}

void ConsoleSetLeaveBytes(std::string_view bytes) {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.leaveBytes = bytes;
}

bool ConsoleTakeRedraw() { return TheConsole().redraw.exchange(false); }

}  // namespace pc::host
