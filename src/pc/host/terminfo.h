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
};

// What terminfo says about `term` (uncached; the tests ask for real entries).
TerminalDescription ReadTerminalDescription(const std::string& term, const std::string& colourTerm);
// TERM and COLORTERM as the host settings read them; before the first
// HostTerminal().
void SetHostTerminalNames(const std::string& term, const std::string& colorTerm);
// The host's terminal (TERM, COLORTERM), read on the first call (thread-safe). A missing or
// broken terminfo gives found = false, never a message or an abort.
const TerminalDescription& HostTerminal();

}  // namespace pc::host
