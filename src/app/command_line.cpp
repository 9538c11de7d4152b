#include "app/command_line.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "pc/dos.h"

std::array<ModuleName, kMaxModuleNames> ModuleNameList{};
int ModuleNameCount = 0;

namespace {
// The module names as typed, by argument position: the program upper-cases
// its arguments, as DOS's names are, but the host's names are not, and the
// name spelt exactly as typed must win over one that differs only in case.
std::vector<std::string> typedNames;
}  // namespace

uint16_t DecimalNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t value = 0;  // unsigned: wraps modulo 65536 by the type
  for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  return negative ? static_cast<uint16_t>(0u - value) : value;
}

static void UpperCase(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

void ReadArguments(int argc, char** argv) {
  ModuleNameCount = 0;
  typedNames.assign(argc > 0 ? static_cast<size_t>(argc) : 0, std::string());
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (!arg) continue;
    std::string typed = arg;
    UpperCase(arg);
    if (std::strcmp(arg, "/NOSCREEN") == 0) {
      ScreenOn = 0;
    } else if (std::strcmp(arg, "/PAL") == 0) {
      PalMode = 1;
    } else if (std::strcmp(arg, "/NTSC") == 0) {
      PalMode = 0;
    } else if (std::strstr(arg, "/S=")) {
      // From the fourth character, wherever "/S=" stood; the argument is at
      // least three characters long, so arg + 3 is its end at the latest.
      SamplingRate = DecimalNumber(arg + 3);
    } else {
      typedNames[static_cast<size_t>(i)] = std::move(typed);
      const ModuleName entry{static_cast<uint32_t>(i), static_cast<uint8_t>(std::strchr(arg, '.') != nullptr)};
      if (ModuleNameCount == kMaxModuleNames)
        ModuleNameList[kMaxModuleNames - 1] = entry;
      else
        ModuleNameList[ModuleNameCount++] = entry;
    }
  }
}

void LimitSamplingRate() {
  if (SamplingRate == 0) SamplingRate = 15000;
  if (SamplingRate < kMinSamplingRate) SamplingRate = kMinSamplingRate;
  if (SamplingRate > kMaxSamplingRate) SamplingRate = kMaxSamplingRate;
}

std::string SearchPattern(const ModuleName& entry, char** argv) {
  // Any length: the host's paths are longer than DOS's 80 characters. The
  // spelling as typed where it was kept, else the argument as it stands.
  std::string pattern = entry.argument < typedNames.size() && !typedNames[entry.argument].empty()
                            ? typedNames[entry.argument]
                            : std::string(argv[entry.argument]);
  if (!entry.hasDot) pattern += pc::ModuleExtensionFor(pattern);
  return pattern;
}

std::string SearchPatternNote(const ModuleName& entry, char** argv) {
  const std::string typed = argv[entry.argument];
  const size_t slash = typed.find_last_of("/\\");
  const bool dotInName = typed.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
  if (!entry.hasDot || dotInName || slash == std::string::npos) return "";
  return "(a name with a \".\" anywhere gets no \".MOD\" added)";
}

std::string ModuleFileName(const std::string& pattern, const std::string& foundName) {
  const pc::PathParts parts = pc::SplitPath(pattern);
  return parts.drive + parts.dir + foundName;
}
