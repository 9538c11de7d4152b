#include "app/driver.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  pc::StartMachine();
  QuavermillMain(argc, argv);
}
