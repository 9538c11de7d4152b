#include "pc/host/stdfds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc::host {
namespace {
bool closedAtStart[3] = {false, false, false};
}

void WriteStderrRaw(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

bool StandardFdWasClosed(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

void ReopenClosedStandardFds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    // The lowest free number: this one, since the lower ones are open by now.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got == fd) continue;
    if (got >= 0 && ::dup2(got, fd) == fd) {
      ::close(got);
      continue;
    }
    // Without /dev/null the number would stay free for an output file to take.
    static const char kLine[] = "quavmill: cannot open /dev/null for a closed standard descriptor\n";
    if (fd != 2 && ::write(2, kLine, sizeof kLine - 1) < 0) {
    }
    std::_Exit(1);
  }
}

}  // namespace pc::host
