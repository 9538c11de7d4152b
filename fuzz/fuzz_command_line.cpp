// The command-line reader on arbitrary argument lists: the input split at
// NUL bytes is the argument list (after the program's name). Each search
// pattern is also looked up in a small tree of names that differ in case,
// with the exact-path fast path and with the walk through the folders, which
// must agree.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "fuzz_support.h"
#include "pc/private/dos.h"

namespace {

// Made once: a folder pair that differs in case, twins of names, a name
// without extension, a directory named like a module.
const std::string& Tree() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/quavmill-fuzz-tree-XXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    for (const char* folder : {"/Music", "/music", "/Music/sub", "/Music/dir.mod"})
      std::filesystem::create_directories(dir + folder);
    for (const char* file : {"/Music/song.mod", "/Music/SONG.MOD", "/Music/Song", "/music/song.mod", "/Music/sub/a.mod",
                             "/Music/.h.mod", "/TOP.MOD"})
      std::ofstream(dir + file) << "x";
    return dir;
  }();
  return root;
}

std::vector<std::string> FindAll(const std::string& pattern) {
  std::vector<std::string> names;
  pc::FindData found;
  for (bool ok = pc::FindFirst(pattern, 0, found); ok; ok = pc::FindNext(found)) names.push_back(found.name);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Prepare();
  std::vector<std::string> texts{"QUAVMILL"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  texts.push_back(current);
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  ScreenOn = 1;
  PalMode = 0;
  SamplingRate = 0;
  ReadArguments(static_cast<int>(texts.size()), argv.data());
  LimitSamplingRate();
  if (SamplingRate < 4000 || SamplingRate > 22000) __builtin_trap();
  for (int n = 0; n < ModuleNameCount; ++n) {
    const std::string pattern = SearchPattern(ModuleNameList[n], argv.data());
    pc::SplitPath(pattern);
    ModuleFileName(pattern, "FOUND.MOD");
    pc::MatchWildcard(pattern, "SONG.MOD");
    // Inside the tree only: no "..", no "~" out of it.
    if (pattern.find("..") != std::string::npos || pattern.size() > 200) continue;
    const std::string inTree = Tree() + "/" + pattern;
    pc::SearchExactPathFirst(false);
    const std::vector<std::string> walked = FindAll(inTree);
    pc::SearchExactPathFirst(true);
    if (FindAll(inTree) != walked) __builtin_trap();
  }
  return 0;
}
