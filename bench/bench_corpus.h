#pragma once
// The folder of real modules the benchmarks play: QUAVERMILL_CORPUS when
// set, else ../shared/corpus beside the repository.
#include <cstdlib>
#include <string>

inline std::string CorpusFolder() {
  if (const char* env = std::getenv("QUAVERMILL_CORPUS"); env && *env) return env;
  return QUAVERMILL_SOURCE_DIR "/../shared/corpus";
}
