// Signals that end the program while the main thread is busy elsewhere: the
// signal thread ends it through the exit hooks with 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "module/module.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "support/module_builder.h"

namespace {

int pendingSignal = 0;

// Called as the loader opens the module: the signal comes while the load is
// under way, and the loader never gets further.
void SignalDuringLoad(const std::string&) {
  ::kill(::getpid(), pendingSignal);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::_Exit(99);  // the signal was not taken
}

TEST(SignalsDeathTest, EndTheProgramDuringALoad) {
  fixture::Module m;
  m.samples.push_back(fixture::SquareSample("tone", 16));
  const std::string path = m.WriteTo(fixture::TempDir() + "/SONG.MOD");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          ::setenv("QUAVERMILL_OUTPUT", "null", 1);
          ::unsetenv("QUAVERMILL_KEYS");
          ::unsetenv("QUAVERMILL_SNAPSHOT");
          ::unsetenv("BLASTER");
          pc::StartMachine();
          pendingSignal = sig;
          pc::ObserveOpens(&SignalDuringLoad);
          LoadModule(path.c_str());
          std::_Exit(98);
        },
        ::testing::ExitedWithCode(128 + sig), "")
        << "signal " << sig;
  }
}

}  // namespace
