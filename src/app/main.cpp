#include "app/driver.h"
#include "pc/host/stdfds.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  pc::host::ReopenClosedStandardFds();
  pc::StartMachine();
  QuavermillMain(argc, argv);
}
