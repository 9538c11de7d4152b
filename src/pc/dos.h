#pragma once
// The stand-in PC's DOS services, on the host.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

// Console. Usage text goes to stdout, failure messages to stderr; the bytes
// are written exactly as given ("\r\n", "\n").
void ConsoleOut(std::string_view bytes);
void ConsoleErr(std::string_view bytes);
// The console library's clear-screen (clears video memory in text mode).
void ClearScreen();

// DOS function 33h/01h. No effect on the host; kept so the call stands where
// the program makes it.
void SetExtendedCtrlBreak(bool on);

// Ends the program: runs every registered exit hook (last registered first:
// terminal, audio, output file), then exits with the status.
[[noreturn]] void ExitProgram(int status);
void AtProgramExit(void (*hook)());
// A line (with its "\n") for stderr should the program end with a status
// other than 0 from here on: written after every exit hook, so on a terminal
// given back, whatever the screen setting. Empty: none. One at a time, the
// last given.
void NoteAtExit(std::string_view line);

// Memory blocks. nullptr when the allocation fails.
void* AllocBlock(uint32_t size);
void FreeBlock(void* block);

// File search with DOS wildcards over a host path: every component matched
// without regard to case, "/" and "\" both separators, a leading "~" is the
// home directory. Attribute 0: normal files only (no directories, no names
// starting with ".").
struct FindState;
struct FindData {
  std::string name;  // the file name as it is on disk
  std::shared_ptr<FindState> state;
};
bool FindFirst(std::string_view pattern, uint8_t attributes, FindData& data);
bool FindNext(FindData& data);
// No host service of DOS's, but the note the stand-in gives at the end of a
// run in which no search found anything ("no file matches ..."): the words
// added to it for this pattern, which only the program can give (its own
// naming rules).
void ExplainSearch(const std::string& pattern, const std::string& words);

// The extension a module name without a "." gets, in the case of the name:
// ".mod" after a last component of lower-case letters only ("song"), so that
// the spelling typed is tried first; ".MOD" otherwise. The search goes on
// without regard to case either way.
const char* ModuleExtensionFor(std::string_view name);

struct PathParts {
  std::string drive, dir, name, ext;  // dir runs up to and including the last "\" or "/"
};
PathParts SplitPath(std::string_view path);

// DOS function 60h: the path as the file system spells it (every component
// that exists, in its own case); the part that does not exist as given.
std::string TrueName(std::string_view path);

// Opens for reading without translation ("rb"), resolving the path's
// components without regard to case. nullptr when it cannot be opened.
std::FILE* OpenFileRead(std::string_view path);

// Keyboard: a key waiting? Read one code without echo; an extended key comes
// as 0 and then its scan code.
bool KeyWaiting();
uint8_t ReadKey();

// Time, on the machine's clock (virtual time completes at once).
void DelayMs(unsigned ms);
void WaitOneSecond();

// PC speaker.
void SpeakerTone(unsigned hz);
void SpeakerOff();

}  // namespace pc
