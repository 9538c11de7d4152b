// No terminal in the browser: no terminfo to read either. The screen goes to
// the page's canvas, so what a terminal would show never matters here.
#include "pc/host/terminfo.h"

namespace pc::host {
namespace {
TerminalDescription host;
}

TerminalDescription ReadTerminalDescription(const std::string& term, const std::string& colourTerm) {
  TerminalDescription d;
  d.term = term;
  d.colourTerm = colourTerm;
  return d;
}

void SetHostTerminalNames(const std::string& term, const std::string& colorTerm) {
  host = ReadTerminalDescription(term, colorTerm);
}

const TerminalDescription& HostTerminal() { return host; }

}  // namespace pc::host
