// terminfo through libtinfo: it is installed wherever a shell is, and it
// knows what the terminal in front of the user really does, which TERM's
// name alone does not (xterm-256color, screen-256color, tmux-direct, ...).
#include "pc/host/terminfo.h"

#include <unistd.h>

#include <cstdio>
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

// The padding terminfo asks for ($<5>, $<2*/>) is for terminals that needed
// time; every terminal in use takes the bytes at once.
std::string WithoutPadding(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
      const size_t end = text.find('>', i);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// GNU screen's own names for itself: screen, screen-256color,
// screen.xterm-256color, ...
bool ScreenName(const std::string& term) {
  return term == "screen" || term.rfind("screen-", 0) == 0 || term.rfind("screen.", 0) == 0;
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
  d.insideScreen = ScreenName(term);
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
  d.enterScreen = WithoutPadding(StringCap("smcup"));
  d.leaveScreen = WithoutPadding(StringCap("rmcup"));
  d.hideCursor = WithoutPadding(StringCap("civis"));
  d.showCursor = WithoutPadding(StringCap("cnorm"));
  d.clear = WithoutPadding(StringCap("clear"));
  d.cursorAddress = WithoutPadding(StringCap("cup"));
  d.wrapOff = WithoutPadding(StringCap("rmam"));
  d.wrapOn = WithoutPadding(StringCap("smam"));
  d.attributesOff = WithoutPadding(StringCap("sgr0"));
  del_curterm(cur_term);  // everything needed is copied out
  return d;
}

namespace {
std::string hostTerm, hostColorTerm;
bool hostSty = false, hostNoColour = false;
}  // namespace

void SetHostTerminalNames(const std::string& term, const std::string& colorTerm) {
  hostTerm = term;
  hostColorTerm = colorTerm;
}

void SetHostTerminalHints(bool styGiven, bool noColour) {
  hostSty = styGiven;
  hostNoColour = noColour;
}

const TerminalDescription& HostTerminal() {
  static std::once_flag once;
  static TerminalDescription description;
  std::call_once(once, [] {
    description = ReadTerminalDescription(hostTerm, hostColorTerm);
    description.insideScreen = description.insideScreen || hostSty;
    description.noColour = hostNoColour;
  });
  return description;
}

bool ApplyCursorAddress(const std::string& cup, int row, int column, std::string& out) {
  int params[2] = {row, column};
  int stack[4] = {};
  int depth = 0;
  const size_t start = out.size();
  for (size_t i = 0; i < cup.size(); ++i) {
    if (cup[i] != '%') {
      out += cup[i];
      continue;
    }
    if (++i >= cup.size()) break;
    const char op = cup[i];
    if (op == '%') {
      out += '%';
    } else if (op == 'i') {
      ++params[0];
      ++params[1];
    } else if (op == 'p' && i + 1 < cup.size() && (cup[i + 1] == '1' || cup[i + 1] == '2')) {
      if (depth < 4) stack[depth++] = params[cup[++i] - '1'];
    } else if (op == 'd' && depth > 0) {
      char digits[12];
      const int n = std::snprintf(digits, sizeof digits, "%d", stack[--depth]);
      out.append(digits, static_cast<size_t>(n));
    } else {
      out.resize(start);
      return false;
    }
  }
  return true;
}

}  // namespace pc::host
