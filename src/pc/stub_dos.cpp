// Placeholder until the DOS services land.
#include <cstdlib>
#include "pc/dos.h"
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
}  // namespace pc
