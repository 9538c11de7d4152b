#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/driver.h"
#include "app/version.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  // The two options a packaged command is expected to answer. Alone only: with
  // anything else they are module names, as every other word is.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // A version that did not get out (a full disk, a closed pipe) is a failure.
    errno = 0;
    if (std::fputs("quavmill " QUAVERMILL_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "quavmill: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
  }
  const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  pc::StartMachine();
  pc::KeepCommandLine(argc, argv);
  if (help) QuavermillHelp();
  QuavermillMain(argc, argv);
}
