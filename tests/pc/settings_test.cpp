// The host settings table and the README's table are one: the same rows, in
// the same order, each README row the table row's own name, values and
// default, so neither can gain or change a setting the other does not.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc/private/settings.h"

namespace {

// The rows of the README's table, whole.
std::vector<std::string> ReadmeSettings() {
  std::ifstream f(std::string(QUAVMILL_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << f.rdbuf();
  const std::string readme = text.str();
  const size_t section = readme.find("## Host settings");
  const size_t end = readme.find("\n## ", section + 1);
  std::vector<std::string> names;
  if (section == std::string::npos) return names;
  std::istringstream lines(readme.substr(section, end - section));
  const std::regex row(R"(^\| `[A-Z_]+` \|)");
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, row)) names.push_back(line);
  return names;
}

TEST(HostSettings, TheReadmeTableIsTheSettingsTable) {
  std::vector<std::string> table;
  for (const pc::SettingRow& row : pc::SettingTable())
    table.push_back(std::string("| `") + row.name + "` | " + row.values + " | " + row.defaultValue + " |");
  EXPECT_EQ(ReadmeSettings(), table);
}

TEST(HostSettings, EveryRowTakesItsDefaultWhenUnset) {
  for (const pc::SettingRow& row : pc::SettingTable()) {
    pc::HostSettings s;
    std::string error;
    EXPECT_TRUE(row.parse("", s, &error)) << row.name << ": " << error;
  }
}

}  // namespace

TEST(HostSettings, TheLocaleIsUtf8AsTheFirstVariableSetSays) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  const Case cases[] = {
      {"", "", "", true},  // none set: UTF-8, as nearly every terminal is
      {"", "", "C", false},
      {"", "", "POSIX", false},
      {"POSIX", "", "C.UTF-8", false},
      {"", "C", "en_US.UTF-8", false},
      {"", "", "en_US.ISO-8859-1", false},
      {"", "", "C.UTF-8", true},
      {"en_US.utf8", "", "C", true},
      {"", "de_DE.Utf-8", "C", true},
  };
  for (const Case& c : cases) {
    pc::HostSettings s;
    s.localeAll = c.all;
    s.localeCtype = c.ctype;
    s.lang = c.lang;
    EXPECT_EQ(pc::LocaleIsUtf8(s), c.utf8) << c.all << "/" << c.ctype << "/" << c.lang;
  }
}
