// No terminal in the browser: no terminfo to read either. The screen goes to
// the page's canvas, so what a terminal would show never matters here.
#include "pc/host/terminfo.h"

namespace pc::host {
namespace {
TerminalDescription host;
}  // namespace

TerminalDescription ReadTerminalDescription(const std::string& term, const std::string& colourTerm) {
  TerminalDescription d;
  d.term = term;
  d.colourTerm = colourTerm;
  return d;
}

void SetHostTerminalNames(const std::string& term, const std::string& colorTerm) {
  const bool insideScreen = host.insideScreen, noColour = host.noColour;
  host = ReadTerminalDescription(term, colorTerm);
  host.insideScreen = insideScreen;
  host.noColour = noColour;
}

void SetHostTerminalHints(bool styGiven, bool noColour) {
  host.insideScreen = styGiven;
  host.noColour = noColour;
}

// Never asked for: no terminal entry, so no cursor-address string.
bool ApplyCursorAddress(const std::string&, int, int, std::string&) { return false; }

const TerminalDescription& HostTerminal() { return host; }

}  // namespace pc::host
