// File search, path splitting and opening of the stand-in DOS over a real
// temporary directory tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pc/private/dos.h"
#include "pc/private/settings.h"
#include "support/module_builder.h"

namespace {

std::vector<std::string> FindAll(const std::string& pattern) {
  std::vector<std::string> names;
  pc::FindData data;
  for (bool ok = pc::FindFirst(pattern, 0, data); ok; ok = pc::FindNext(data)) names.push_back(data.name);
  return names;
}

void Touch(const std::string& path, const std::string& text = "x") {
  fixture::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string ReadAll(std::FILE* f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(Wildcard, MatchesLikeDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.MOD", "song.mod", true},
      {"*.MOD", "song.MoD", true},
      {"*.MOD", "song.mod.bak", false},
      {"*.MOD", "a.b.mod", true},
      {"S?NG.MOD", "sing.mod", true},
      {"S?NG.MOD", "sng.mod", false},
      {"*", "anything.at.all", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"SONG.", "song", true},
      {"SONG.", "song.mod", false},
      {"*A*B*", "xxaxxbxx", true},
      {"*A*B*", "xxbxxaxx", false},
      {"???", "ab", false},
      {"", "", true},
      {"SONG.MOD", "SONG.MOD", true},
      {"\xC3\x84*", "\xC3\x84rger.mod", true},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(SplitPath, DirectoryRunsToTheLastSeparator) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"D:\\MODS\\*.MOD", "D:\\MODS\\", "*", ".MOD"}, {"~/MUSIC/SONG.MOD", "~/MUSIC/", "SONG", ".MOD"},
      {"A/B\\C.D.E", "A/B\\", "C.D", ".E"},           {"SONG", "", "SONG", ""},
      {"MY.DIR/SONG", "MY.DIR/", "SONG", ""},         {"/", "/", "", ""},
  };
  for (const Case& c : cases) {
    const pc::PathParts p = pc::SplitPath(c.path);
    EXPECT_EQ(p.drive, "") << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
  }
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fixture::TempDir();
    std::filesystem::create_directories(root + "/Music/Old Songs");
    std::filesystem::create_directories(root + "/Music/dir.mod");  // a directory named like a module
    std::filesystem::create_directories(root + "/\xC3\xA9t\xC3\xA9");
    Touch(root + "/Music/b.mod");
    Touch(root + "/Music/A.Mod");
    Touch(root + "/Music/notes.txt");
    Touch(root + "/Music/.hidden.mod");
    Touch(root + "/Music/Old Songs/With Space.MOD");
    Touch(root + "/\xC3\xA9t\xC3\xA9/Caf\xC3\xA9.mod");
    Touch(root + "/Music/Twin.mod", "lower");
    Touch(root + "/Music/TWIN.MOD", "upper");
    Touch(root + "/Music/Twin2.mod", "mixed");
    Touch(root + "/Music/twin2.mod", "lower");
    Touch(root + "/Music/SONG", "bare");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root;
};

TEST_F(Search, WildcardFindsRegularFilesOnlyInNameOrder) {
  EXPECT_EQ(FindAll(root + "/MUSIC/*.MOD"),
            (std::vector<std::string>{"A.Mod", "b.mod", "TWIN.MOD", "Twin.mod", "Twin2.mod", "twin2.mod"}));
  EXPECT_EQ(FindAll(root + "\\MUSIC\\?.MOD"), (std::vector<std::string>{"A.Mod", "b.mod"}));
  EXPECT_TRUE(FindAll(root + "/MUSIC/DIR.MOD").empty());
  EXPECT_TRUE(FindAll(root + "/MUSIC/.HIDDEN.MOD").empty());
  EXPECT_TRUE(FindAll(root + "/NOWHERE/*.MOD").empty());
  EXPECT_TRUE(FindAll(root + "/MUSIC/*.XM").empty());
}

TEST_F(Search, LiteralNamePrefersTheExactSpelling) {
  EXPECT_EQ(FindAll(root + "/MUSIC/TWIN.MOD"), (std::vector<std::string>{"TWIN.MOD"}));
  EXPECT_EQ(FindAll(root + "/music/Twin.mod"), (std::vector<std::string>{"Twin.mod"}));
  // No exact spelling: the first in name order.
  EXPECT_EQ(FindAll(root + "/MUSIC/TWIN2.MOD"), (std::vector<std::string>{"Twin2.mod"}));
  EXPECT_EQ(FindAll(root + "/MUSIC/SONG."), (std::vector<std::string>{"SONG"}));
}

// The spelling as typed wins in every part of the path; the case-blind match
// is for a part that does not exist as spelt.
TEST_F(Search, TheTypedSpellingWinsInEveryPart) {
  std::filesystem::create_directories(root + "/music");
  Touch(root + "/music/Twin.mod", "other folder");
  Touch(root + "/music/song.mod", "lower");
  Touch(root + "/music/SONG.MOD", "upper");
  EXPECT_EQ(FindAll(root + "/music/song.mod"), (std::vector<std::string>{"song.mod"}));
  EXPECT_EQ(FindAll(root + "/music/SONG.MOD"), (std::vector<std::string>{"SONG.MOD"}));
  EXPECT_EQ(FindAll(root + "/Music/TWIN.MOD"), (std::vector<std::string>{"TWIN.MOD"}));
  EXPECT_EQ(ReadAll(pc::OpenFileRead(root + "/music/song.mod")), "lower");
  EXPECT_EQ(ReadAll(pc::OpenFileRead(root + "/music/Twin.mod")), "other folder");
  EXPECT_EQ(ReadAll(pc::OpenFileRead(root + "/Music/Twin.mod")), "lower");
  // Neither folder spelt so: the first in name order ("Music" before "music").
  EXPECT_EQ(ReadAll(pc::OpenFileRead(root + "/MUSIC/Twin.mod")), "lower");
}

// A path that exists as spelt is found with one stat, before any folder is
// listed; the walk through the folders is its plain twin and must give the
// same answer for every pattern, found or not.
TEST_F(Search, TheExactPathAgreesWithTheWalk) {
  mkfifo((root + "/Music/pipe.mod").c_str(), 0600);
  std::filesystem::create_directory_symlink(root + "/Music", root + "/link");
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  const std::vector<std::string> patterns = {
      root + "/Music/b.mod",
      root + "/MUSIC/B.MOD",
      root + "/Music/Twin.mod",
      root + "/Music/TWIN.MOD",
      root + "/Music/twin.mod",
      root + "/Music/Twin2.mod",
      root + "/Music/SONG",
      root + "/Music/SONG.",
      root + "/Music/song.",
      root + "/Music/dir.mod",
      root + "/Music/.hidden.mod",
      root + "/Music/pipe.mod",
      root + "/Music/gone.mod",
      root + "/Music//b.mod",
      root + "/Music/./b.mod",
      root + "/link/../Music/b.mod",
      root + "/Music/b.mod/",
      root + "\\Music\\b.mod",
      root + "/Music/*.mod",
      root + "/Music/Old Songs/With Space.MOD",
      "Music/b.mod",
      "./Music/b.mod",
      "music/B.mod",
      "link/A.Mod",
      "Music",
      "",
      "/",
      ".",
  };
  for (const std::string& pattern : patterns) {
    pc::SearchExactPathFirst(false);
    const std::vector<std::string> walked = FindAll(pattern);
    pc::SearchExactPathFirst(true);
    EXPECT_EQ(FindAll(pattern), walked) << pattern;
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(Search, SpacesAndNonAsciiNames) {
  EXPECT_EQ(FindAll(root + "/MUSIC/OLD SONGS/WITH SPACE.MOD"), (std::vector<std::string>{"With Space.MOD"}));
  EXPECT_EQ(FindAll(root + "/\xC3\xA9T\xC3\xA9/CAF\xC3\xA9.MOD"), (std::vector<std::string>{"Caf\xC3\xA9.mod"}));
}

TEST_F(Search, RelativePathsAndHome) {
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(FindAll("MUSIC/B.MOD"), (std::vector<std::string>{"b.mod"}));
  EXPECT_EQ(FindAll("./MUSIC/../MUSIC/B.MOD"), (std::vector<std::string>{"b.mod"}));
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  // HOME as the host settings read it.
  const std::string saved = pc::Settings().home;
  pc::MutableSettings().home = root;
  EXPECT_EQ(FindAll("~/MUSIC/B.MOD"), (std::vector<std::string>{"b.mod"}));
  EXPECT_EQ(FindAll("~\\MUSIC\\B.MOD"), (std::vector<std::string>{"b.mod"}));
  std::FILE* f = pc::OpenFileRead("~/MUSIC/TWIN.MOD");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "upper");
  pc::MutableSettings().home = saved;
  EXPECT_EQ(pc::ExpandHome("~USER/X"), "~USER/X");
}

TEST_F(Search, LongPatternsWork) {
  std::string dir = root;
  for (int i = 0; i < 12; ++i) dir += "/a-rather-long-directory-name-" + std::to_string(i);
  std::filesystem::create_directories(dir);
  Touch(dir + "/Deep.mod");
  std::string upper = dir;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_GT(upper.size(), 300u);
  EXPECT_EQ(FindAll(upper + "/*.MOD"), (std::vector<std::string>{"Deep.mod"}));
}

TEST_F(Search, OpenResolvesTheUpperCasedDirectory) {
  std::string opened;
  static std::string* sink;
  sink = &opened;
  pc::ObserveOpens([](const std::string& p) { *sink = p; });
  std::FILE* f = pc::OpenFileRead(root + "/MUSIC/OLD SONGS/With Space.MOD");
  pc::ObserveOpens(nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "x");
  EXPECT_EQ(opened, root + "/Music/Old Songs/With Space.MOD");

  EXPECT_EQ(pc::OpenFileRead(root + "/MUSIC/DIR.MOD"), nullptr);
  EXPECT_EQ(pc::OpenFileRead(root + "/MUSIC/GONE.MOD"), nullptr);
  ASSERT_EQ(mkfifo((root + "/Music/pipe.mod").c_str(), 0600), 0);
  EXPECT_TRUE(FindAll(root + "/MUSIC/PIPE.MOD").empty());
  EXPECT_EQ(pc::OpenFileRead(root + "/MUSIC/PIPE.MOD"), nullptr);  // must not block
}

}  // namespace
