// Placeholder until the stand-in PC lands, one file per device.
#include <cstdlib>
#include <cstring>
#include "pc/bus.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "pc/voice.h"
namespace pc {
void ConsoleOut(std::string_view b) { std::fwrite(b.data(), 1, b.size(), stdout); std::fflush(stdout); }
void ConsoleErr(std::string_view b) { std::fwrite(b.data(), 1, b.size(), stderr); }
void ClearScreen() {}
void SetExtendedCtrlBreak(bool) {}
void ExitProgram(int status) { std::fflush(stdout); std::exit(status); }
void AtProgramExit(void (*)()) {}
void* AllocBlock(uint32_t size) { return std::malloc(size ? size : 1); }
void FreeBlock(void* b) { std::free(b); }
void FailAllocationAt(int) {}
bool FindFirst(std::string_view, uint8_t, FindData&) { return false; }
bool FindNext(FindData&) { return false; }
PathParts SplitPath(std::string_view) { return {}; }
std::FILE* OpenFileRead(std::string_view p) { return std::fopen(std::string(p).c_str(), "rb"); }
bool KeyWaiting() { return false; }
uint8_t ReadKey() { return 0; }
void DelayMs(unsigned) {}
void WaitOneSecond() {}
void SpeakerTone(unsigned) {}
void SpeakerOff() {}
uint8_t PortIn(uint16_t) { return 0xFF; }
void PortOut(uint16_t, uint8_t) {}
static InterruptHandler vectors[16];
InterruptHandler ReadVector(uint8_t v) { return vectors[v & 15]; }
void WriteVector(uint8_t v, InterruptHandler h) { vectors[v & 15] = h; }
void DisableInterrupts() {}
void EnableInterrupts() {}
bool InterruptsEnabled() { return true; }
void RaiseLine(int) {}
void AttachDevice(PortDevice*) {}
void DetachDevice(PortDevice*) {}
static uint8_t video[8000];
uint8_t* VideoMemory() { return video; }
void BiosSetMode(uint8_t) {}
uint8_t BiosGetMode() { return 3; }
int BiosTextRows() { return 25; }
void BiosLoadUserFont(const uint8_t*, int, int, int, int) {}
void BiosSetCursorShape(uint8_t, uint8_t) {}
DacColour DacEntry(uint8_t) { return {}; }
uint16_t VoiceDriverCall(uint16_t, uint16_t, void*) { return 0; }
uint64_t CardSamplesPlayed() { return 0; }
uint64_t CardHearingTimeOf(uint16_t) { return 0; }
void StartMachine() {}
bool VirtualTime() { return true; }
void Halt() {}
void Wake() {}
}  // namespace pc
