// The command-line reader on arbitrary argument lists: the input split at
// NUL bytes is the argument list (after the program's name).
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "fuzz_support.h"
#include "pc/private/dos.h"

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
  }
  return 0;
}
