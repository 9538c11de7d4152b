#pragma once
// Private to the stand-in DOS and its tests.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"

namespace pc {

// The status ExitProgram is ending the program with (for its hooks); 0 while
// the program is not ending.
int EndingStatus();
// The error of the first write to standard output (ConsoleOut) that failed;
// 0 while none has.
int ConsoleOutError();
// Something the machine needs cannot be had (a thread, memory: a resource
// limit): one line on stderr, and the program ends with status 1 through its
// exit hooks, so the terminal is given back.
[[noreturn]] void NoResource(const char* what);
// Memory ran out while the program ran (any thread): one line and status 1
// through the exit hooks. Neither this nor NoResource needs memory.
[[noreturn]] void OutOfMemory();
// The program is ending by one of the two: the hooks' notes stay unsaid.
bool EndingWithoutRoom();
// The patterns FindFirst found nothing for, when no search of the run found
// anything (for the note at the end of a run that played nothing); empty
// otherwise. ForgetSearches starts afresh (tests).
std::vector<std::string> UnmatchedSearches();
void ForgetSearches();

// Tests: the n-th allocation from now fails (1 = the next one); 0 = none.
void FailAllocationAt(int n);

// Tests: called with the resolved host path each time OpenFileRead opens a
// file (nullptr: nobody watches).
using OpenObserver = void (*)(const std::string& hostPath);
void ObserveOpens(OpenObserver observer);

// Tests and fuzzers: whether FindFirst takes a path that exists exactly as
// spelt with one stat (on, the default) or walks its folders one by one, the
// fast path's plain twin.
void SearchExactPathFirst(bool on);
// Fuzzers: when set, OpenFileRead hands every name to this instead of the
// host file system (bytes in memory, no kernel work per input); nullptr: the
// files themselves.
using OpenOverride = std::FILE* (*)(std::string_view path);
void OverrideOpens(OpenOverride handler);

// Fuzzers and tests that must survive a program end: when set, ExitProgram
// calls this instead (it must not return, e.g. it throws) and runs no hooks.
using ExitOverride = void (*)(int status);
void OverrideExit(ExitOverride handler);

// DOS wildcard match of one name, without regard to case (ASCII letters):
// "*" any run of characters, "?" exactly one. As on DOS, a pattern ending in
// "." also matches the name without a dot, and one ending in ".*" also the
// names that have no dot at all.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// A leading "~" (alone, or before "/" or "\") becomes the home directory.
std::string ExpandHome(std::string_view path);

}  // namespace pc
