#pragma once
// The host file system as the stand-in DOS uses it: kinds of names, the
// entries of a folder, the home folder, a regular file opened for reading.
#include <cstdio>
#include <string>
#include <vector>

namespace pc::host {

enum class FileKind { None, File, Directory, Other };
FileKind KindOf(const std::string& path);
// The names in dir ("" is the current folder), without "." and "..", in
// no particular order; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& dir);
// The user's home folder (HOME, else the password database); empty if none.
std::string HomeFolder(const std::string& homeSetting);
// Opens a regular file for reading ("rb"); nullptr for anything else (a FIFO
// or device that could block, a directory) or when it cannot be opened.
// A file that is where an output of the run goes is not read: the handler
// OnReadingAnOutput set is called with a one-line message (and, in the
// program, ends the run), and nullptr returned.
std::FILE* OpenRegularFile(const std::string& path);
void OnReadingAnOutput(void (*handler)(const std::string& message));

}  // namespace pc::host
