#pragma once
// A loaded module, held as separate blocks exactly as the loader reads them.
#include <array>
#include <cstdint>

#pragma pack(push, 1)
struct SampleRecord {
  char name[22];        // NUL-padded, not necessarily NUL-terminated
  uint16_t length;      // bytes playback uses (after loading)
  uint8_t finetune;     // read, never used
  uint8_t volume;       // 0..64 expected, not limited
  uint16_t loopStart;   // bytes
  uint16_t loopLength;  // bytes; 0xFFFF = no loop
};
struct ModuleInfo {
  uint8_t songLength;
  uint8_t unused;
  uint8_t orderList[128];
};
#pragma pack(pop)
static_assert(sizeof(SampleRecord) == 30);
static_assert(sizeof(ModuleInfo) == 130);

constexpr uint16_t kNoLoop = 0xFFFF;
// Pattern numbers are bytes, so the table has a slot for every one of them:
// a module that names patterns 64..255 loads and plays instead of reading
// outside a 64-slot table.
constexpr int kPatternSlots = 256;
constexpr int kPatternBytes = 1024;

extern char* MODHD;           // 20 bytes
extern SampleRecord* MODAIN;  // 31 records
extern ModuleInfo* MODINF;
extern uint8_t HighestPattern;
extern std::array<uint8_t*, kPatternSlots> PATTERNS;  // 1024-byte blocks; empty slots null
extern std::array<int8_t*, 31> SAMPLES;               // data blocks; empty slots null
// Size in bytes of each SAMPLES block's data (0 for an empty slot). Playback
// never uses a sample byte at or past this size: it reads as silence.
extern std::array<uint32_t, 31> SampleBlockSize;
// Zero bytes allocated past the data of every SAMPLES block, so that the
// mixer's 16-byte window loads near the end stay inside the block.
constexpr uint32_t kSamplePadding = 32;

// Reads the whole file into the blocks above, or ends the program with the
// loader's message and status 1.
void LoadModule(const char* fileName);
// Releases every block of the loaded module, in the program driver's order.
void ReleaseModule();
