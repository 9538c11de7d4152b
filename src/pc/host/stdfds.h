#pragma once
// The three standard descriptors on the host.

namespace pc::host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes its number and receives what is meant for
// standard input, output or error (a message landing inside an output file).
// First thing in main, before anything is opened. Ends the program with
// status 1 when /dev/null cannot be opened.
void ReopenClosedStandardFds();
// Text straight to descriptor 2 with write(2), piece by piece, no buffer and
// no allocation: for a message on the way out when memory has run out.
void WriteStderrRaw(const char* text);
// Whether descriptor fd (0, 1 or 2) was closed when ReopenClosedStandardFds
// ran: its /dev/null stands in for nothing the user asked for, so an output
// named "-" must not quietly go there.
bool StandardFdWasClosed(int fd);

}  // namespace pc::host
