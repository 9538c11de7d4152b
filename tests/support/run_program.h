#pragma once
// Runs the built program (or any executable) with arguments and extra
// environment, and returns what it wrote and how it ended.
#include <map>
#include <string>
#include <vector>

namespace fixture {

struct RunResult {
  int status = -1;  // exit status; -1 if it did not exit normally
  int signal = 0;   // the terminating signal, if any
  std::string out;  // everything written to stdout
  std::string err;  // everything written to stderr
};

// argv[0] is `program`; `env` adds to (or with an empty value, removes from)
// the test's own environment; `cwd` empty keeps the working directory. The
// program is killed after `timeoutSeconds`.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::string& cwd = {},
              unsigned timeoutSeconds = 60);

}  // namespace fixture
