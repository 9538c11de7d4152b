#pragma once
// What the user's terminal says about itself: TERM, COLORTERM and the
// answers of its terminfo entry, read once. Only this file's source talks to
// terminfo, so the rest of the host end decides from plain values and its
// choices can be tested with made-up terminals.
#include <string>

namespace pc::host {

struct TerminalDescription {
  std::string term;        // TERM ("" when unset)
  std::string colourTerm;  // COLORTERM ("" when unset)
  bool found = false;      // terminfo has an entry for TERM
  int colours = -1;        // its "colors" (-1: none given)
  bool direct = false;     // its RGB or Tc flag: 24-bit colour
  bool bold = false;       // it has "bold"
  std::string keyF1;       // its kf1 and kcud1 ("" when absent)
  std::string keyDown;
  // Its control sequences, padding taken out ("" when absent): alternate
  // screen on and off, cursor hidden and shown, clear, cursor address (the
  // parameterised string as terminfo has it), line wrapping off and on, all
  // attributes off.
  std::string enterScreen, leaveScreen, hideCursor, showCursor, clear, cursorAddress, wrapOff, wrapOn, attributesOff;
  // Settings that override what the entry says: inside GNU screen (TERM
  // screen or screen.*, or STY set) and NO_COLOR.
  bool insideScreen = false;
  bool noColour = false;
};

// What terminfo says about `term` (uncached; the tests ask for real entries).
TerminalDescription ReadTerminalDescription(const std::string& term, const std::string& colourTerm);
// TERM and COLORTERM as the host settings read them; before the first
// HostTerminal().
void SetHostTerminalNames(const std::string& term, const std::string& colorTerm);
// STY (GNU screen's session) and NO_COLOR as the host settings read them;
// before the first HostTerminal().
void SetHostTerminalHints(bool styGiven, bool noColour);
// The cursor-address string applied to a row and column (0-based), or "" when
// it uses an operation this does not know (the caller then sends ANSI's).
// Understands %i %p1 %p2 %d %% and padding, which every entry in use has.
bool ApplyCursorAddress(const std::string& cup, int row, int column, std::string& out);
// The host's terminal (TERM, COLORTERM), read on the first call (thread-safe). A missing or
// broken terminfo gives found = false, never a message or an abort.
const TerminalDescription& HostTerminal();

}  // namespace pc::host
