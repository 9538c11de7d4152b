#include "app/settings.h"

uint8_t ScreenOn = 1;
uint8_t PalMode = 0;
uint16_t SamplingRate = 0;
