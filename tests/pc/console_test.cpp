// The terminal's one owner over a pseudo-terminal: taking it sets raw keys
// and the player's screen, giving it back puts the line modes back exactly
// and leaves the alternate screen. Each case runs in a child of its own,
// whose stdin and stdout are the pseudo-terminal (the owner's give-back is
// for good, once a process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/host/console.h"

namespace {

[[noreturn]] void ChildFails(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::_Exit(1);
}

// A pseudo-terminal on fds 0 and 1; the controlling side's fd returned.
int OpenPtyOnStdio() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ChildFails("no pseudo-terminal");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0) ChildFails("cannot put it on stdin and stdout");
  ::close(slave);
  return master;
}

std::string Drain(int master) {
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void TakeAndGiveBack() {
  const int master = OpenPtyOnStdio();
  termios before{};
  if (::tcgetattr(0, &before) != 0) ChildFails("no modes to read");
  if (!pc::host::ConsoleTakeKeys()) ChildFails("keys not taken");
  if (!pc::host::ConsoleTakeScreen()) ChildFails("screen not taken");
  termios taken{};
  ::tcgetattr(0, &taken);
  if (taken.c_lflag & (ICANON | ECHO)) ChildFails("keys not raw while taken");
  if (!pc::host::ConsoleScreenShowing()) ChildFails("screen not showing while taken");
  pc::host::ConsoleGiveBack();
  termios after{};
  ::tcgetattr(0, &after);
  if (!SameModes(before, after)) ChildFails("line modes not as they were");
  const std::string shown = Drain(master);
  const size_t enter = shown.find("\x1b[?1049h"), leave = shown.rfind("\x1b[?1049l");
  if (enter == std::string::npos) ChildFails("alternate screen never entered");
  if (leave == std::string::npos || leave < enter) ChildFails("alternate screen not left");
  if (shown.rfind("\x1b[?25h") == std::string::npos || shown.rfind("\x1b[?25h") < enter)
    ChildFails("cursor not shown again");
  if (shown.rfind("\x1b[?7h") == std::string::npos || shown.rfind("\x1b[?7h") < enter)
    ChildFails("line wrapping not back");
  // For good: a later take changes nothing.
  if (pc::host::ConsoleTakeKeys() || pc::host::ConsoleTakeScreen()) ChildFails("taken again after the give-back");
  std::_Exit(0);
}

TEST(ConsoleOverAPty, GivenBackAsItWasModesAndScreen) {
  EXPECT_EXIT(TakeAndGiveBack(), ::testing::ExitedWithCode(0), "^$");
}

// A stop (job control) gives the terminal back as it was, and the resume
// takes it again.
void SuspendAndResume() {
  const int master = OpenPtyOnStdio();
  termios before{};
  ::tcgetattr(0, &before);
  pc::host::ConsoleTakeKeys();
  pc::host::ConsoleTakeScreen();
  Drain(master);
  pc::host::ConsoleSuspend();
  termios stopped{};
  ::tcgetattr(0, &stopped);
  if (!SameModes(before, stopped)) ChildFails("line modes not as they were while stopped");
  if (Drain(master).rfind("\x1b[?1049l") == std::string::npos) ChildFails("alternate screen not left while stopped");
  pc::host::ConsoleResume();
  termios resumed{};
  ::tcgetattr(0, &resumed);
  if (resumed.c_lflag & ICANON) ChildFails("keys not raw again after the resume");
  if (Drain(master).find("\x1b[?1049h") == std::string::npos) ChildFails("alternate screen not entered again");
  pc::host::ConsoleGiveBack();
  std::_Exit(0);
}

TEST(ConsoleOverAPty, AStopGivesItBackAndTheResumeTakesItAgain) {
  EXPECT_EXIT(SuspendAndResume(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
