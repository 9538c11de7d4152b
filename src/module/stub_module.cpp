// Placeholder until the loader lands.
#include "module/module.h"
char* MODHD = nullptr;
SampleRecord* MODAIN = nullptr;
ModuleInfo* MODINF = nullptr;
uint8_t HighestPattern = 0;
std::array<uint8_t*, kPatternSlots> PATTERNS{};
std::array<int8_t*, 31> SAMPLES{};
std::array<uint32_t, 31> SampleBlockSize{};
void LoadModule(const char*) {}
void ReleaseModule() {}
