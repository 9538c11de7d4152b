#include <cstdio>
#include <cstring>

#include "app/driver.h"
#include "app/version.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  // The two options a packaged command is expected to answer. Alone only: with
  // anything else they are module names, as every other word is.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("quavmill " QUAVERMILL_VERSION "\n", stdout);
    return 0;
  }
  const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  pc::StartMachine();
  pc::KeepCommandLine(argc, argv);
  if (help) QuavermillHelp();
  QuavermillMain(argc, argv);
}
