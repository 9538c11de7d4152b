// The version is defined once, by the project in CMake: the program, the man
// page and the Debian package must all say that one.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/run_program.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Version, ProgramManPageAndPackageSayTheProjectsVersion) {
  const fixture::RunResult r = fixture::Run(QUAVMILL_BINARY, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quavmill " QUAVERMILL_VERSION "\n");
  EXPECT_EQ(r.err, "");

  const std::string page = ReadText(QUAVMILL_MAN_PAGE);
  std::smatch th;
  ASSERT_TRUE(std::regex_search(page, th, std::regex("^\\.TH QUAVMILL 1 (\\S+) \"Quavermill ([^\"]*)\"")))
      << QUAVMILL_MAN_PAGE;
  EXPECT_EQ(th[2].str(), QUAVERMILL_VERSION);
  EXPECT_TRUE(std::regex_match(th[1].str(), std::regex("\\d{4}-\\d{2}-\\d{2}"))) << th[1];

  // The first line of the changelog is the package's version.
  const std::string changelog = ReadText(QUAVMILL_SOURCE_DIR "/debian/changelog");
  std::smatch top;
  ASSERT_TRUE(std::regex_search(changelog, top, std::regex("^quavermill \\(([^)]+)\\) ")));
  EXPECT_EQ(top[1].str(), QUAVERMILL_VERSION);
}

}  // namespace
