// terminfo through libtinfo: it is installed wherever a shell is, and it
// knows what the terminal in front of the user really does, which TERM's
// name alone does not (xterm-256color, screen-256color, tmux-direct, ...).
#include "pc/host/terminfo.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

// The curses headers define many short macros; they stay in this file.
#include <curses.h>
#include <term.h>

namespace pc::host {
namespace {

// tigetstr answers (char*)-1 for a name that is not a string capability.
std::string StringCap(const char* name) {
  const char* value = tigetstr(name);
  if (!value || value == reinterpret_cast<const char*>(-1)) return "";
  return value;
}

// RGB may be a flag, a number or a string (ncurses allows all three); Tc is
// tmux's flag for the same thing.
bool DirectColour() {
  for (const char* name : {"RGB", "Tc"}) {
    if (tigetflag(name) > 0) return true;
    if (tigetnum(name) > 0) return true;
    const char* s = tigetstr(name);
    if (s && s != reinterpret_cast<const char*>(-1)) return true;
  }
  return false;
}

}  // namespace

TerminalDescription ReadTerminalDescription(const std::string& term, const std::string& colourTerm) {
  TerminalDescription d;
  d.term = term;
  d.colourTerm = colourTerm;
  if (d.term.empty()) return d;
  static std::mutex lock;  // terminfo keeps its current terminal in a global
  std::lock_guard<std::mutex> hold(lock);
  // With an error return setupterm neither prints nor exits; the descriptor
  // is only used for the window size.
  int error = 0;
  if (setupterm(d.term.c_str(), STDOUT_FILENO, &error) != OK || error != 1) return d;
  d.found = true;
  d.colours = tigetnum("colors");
  d.direct = DirectColour();
  d.bold = !StringCap("bold").empty();
  d.keyF1 = StringCap("kf1");
  d.keyDown = StringCap("kcud1");
  del_curterm(cur_term);  // everything needed is copied out
  return d;
}

namespace {
std::string hostTerm, hostColorTerm;
}  // namespace

void SetHostTerminalNames(const std::string& term, const std::string& colorTerm) {
  hostTerm = term;
  hostColorTerm = colorTerm;
}

const TerminalDescription& HostTerminal() {
  static std::once_flag once;
  static TerminalDescription description;
  std::call_once(once, [] { description = ReadTerminalDescription(hostTerm, hostColorTerm); });
  return description;
}

}  // namespace pc::host
