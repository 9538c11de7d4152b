#pragma once
// The program driver's reading of the command line (private to app/ and its
// tests).
#include <array>
#include <cstdint>
#include <string>

struct ModuleName {
  // Position in the argument list. Wider than a byte, so that names after
  // the 255th argument are not taken from the wrong argument.
  uint32_t argument;
  uint8_t hasDot;  // the argument text contains a "."
};
constexpr int kMaxModuleNames = 50;
extern std::array<ModuleName, kMaxModuleNames> ModuleNameList;
extern int ModuleNameCount;

// The decimal number at the start of text as the "/S=" option reads it:
// leading white space, one "+" or "-", digits up to the first non-digit;
// no digit gives 0. The result is the number modulo 65536 (exact for any
// count of digits, so -5 gives 65531 and 70000 gives 4464).
uint16_t DecimalNumber(const char* text);

// Upper-cases every argument in place and applies the option rules; module
// names go into ModuleNameList, their spelling as typed kept for the search.
// argv[0] is skipped.
void ReadArguments(int argc, char** argv);
// 0 becomes 15000, then the rate is held within 4000..22000.
void LimitSamplingRate();
// The search pattern of an entry: its text as typed, with ".MOD" when it has
// no "." (".mod" after a name typed in lower case only).
std::string SearchPattern(const ModuleName& entry, char** argv);
// Why the pattern may not be what the user meant, for the stand-in's note
// when nothing matches: a "." only in a folder's name ("./missing") still
// keeps ".MOD" off. Empty otherwise.
std::string SearchPatternNote(const ModuleName& entry, char** argv);
// The name handed to the loader: the pattern's drive and directory (up to
// and including its last "\" or "/") followed by the name the search found.
std::string ModuleFileName(const std::string& pattern, const std::string& foundName);
