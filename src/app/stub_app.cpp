// Placeholder until the program driver lands.
#include "app/driver.h"
#include "app/settings.h"
#include "pc/dos.h"
uint8_t ScreenOn = 1;
uint8_t PalMode = 0;
uint16_t SamplingRate = 0;
void QuavermillMain(int, char**) { pc::ExitProgram(0); }
