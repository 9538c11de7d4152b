// The browser sends a program no signals: closing the page ends it whole.
#include "pc/host/signals.h"

namespace pc::host {

bool StartSignalThread(const SignalActions&) { return true; }
// No signal thread to ask: the caller ends the run itself.
bool EndForMemory() { return false; }
// The page's threads are its workers, of the build's stack size.
void LimitThreadStacks() {}

}  // namespace pc::host
