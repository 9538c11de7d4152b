// The one writer of the program's files: an output is never one of the run's
// inputs nor another output, whatever the spelling; every name the file
// system takes works (a short temporary name) and a longer one fails at
// open; a failed write leaves the old file; an in-place WAV cut short by a
// failed write says what it holds.
#include "pc/host/writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "pc/host/files.h"
#include "pc/host/filesink.h"
#include "support/module_builder.h"

namespace {

namespace fs = std::filesystem;
namespace host = pc::host;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

const std::vector<uint8_t> kModule = {'M', '.', 'K', '.'};

// The file size limit, with SIGXFSZ ignored (the write fails with EFBIG, as
// on a full disk with ENOSPC), for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Every spelling of a module of the run is refused as an output, whichever
// is known first, and the module and its folder stay as they were.
TEST(Writer, AnOutputIsNeverOneOfTheRunsInputs) {
  const std::string dir = fixture::TempDir();
  const std::string module = fixture::WriteFile(dir + "/song.mod", kModule);
  fs::create_directory(dir + "/sub");
  fs::create_symlink("../song.mod", dir + "/sub/link.wav");
  fs::create_hard_link(module, dir + "/hard.wav");
  const int appending = ::open(module.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  const std::set<std::string> before = Names(dir);
  const std::vector<std::string> spellings = {
      module,
      dir + "/sub/../song.mod",
      dir + "//song.mod",
      dir + "/sub/link.wav",
      dir + "/hard.wav",
      "/dev/fd/" + std::to_string(appending),
  };
  for (bool inputFirst : {true, false}) {
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling + (inputFirst ? ", input known first" : ", output opened first"));
      host::ForgetRunInputs();
      std::string error;
      host::OutputFile out;
      if (inputFirst) {
        ASSERT_TRUE(host::AddRunInput(module, &error)) << error;
        EXPECT_FALSE(out.Open(spelling, "", &error));
      } else {
        ASSERT_TRUE(out.Open(spelling, "", &error)) << error;
        EXPECT_FALSE(host::AddRunInput(module, &error));
        // A read the start-up did not foresee is caught as well.
        struct stat st {};
        ASSERT_EQ(::stat(module.c_str(), &st), 0);
        std::string clash;
        EXPECT_TRUE(host::IsRunOutput(st.st_dev, st.st_ino, module, &clash));
        EXPECT_NE(clash.find("this run reads"), std::string::npos) << clash;
        out.Discard();
      }
      EXPECT_EQ(error.rfind("cannot write ", 0), 0u) << error;
      EXPECT_TRUE(error.find("this run reads") != std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
      EXPECT_EQ(ReadAll(module), kModule);
      EXPECT_EQ(Names(dir), before);
    }
  }
  // The label leads the message of a snapshot, whichever came first.
  host::ForgetRunInputs();
  host::OutputFile shot;
  std::string error;
  ASSERT_TRUE(shot.Open(module, "QUAVERMILL_SNAPSHOT: ", &error)) << error;
  EXPECT_FALSE(host::AddRunInput(module, &error));
  EXPECT_EQ(error.rfind("QUAVERMILL_SNAPSHOT: cannot write ", 0), 0u) << error;
  shot.Discard();
  // Another file of the folder is no input: written as asked.
  host::ForgetRunInputs();
  ASSERT_TRUE(host::AddRunInput(module, &error));
  host::OutputFile other;
  ASSERT_TRUE(other.Open(dir + "/song.wav", "", &error)) << error;
  ASSERT_TRUE(other.Write(kModule.data(), kModule.size()));
  EXPECT_TRUE(other.Commit()) << other.Failure();
  EXPECT_EQ(ReadAll(dir + "/song.wav"), kModule);
  host::ForgetRunInputs();
  ::close(appending);
}

// A module the start-up did not see (a name found only later) is not read
// once it is where an output goes: the handler hears why, the read gets nothing.
std::string heardClash;
void HearClash(const std::string& message) { heardClash = message; }

TEST(Writer, AFileWhereAnOutputGoesIsNotReadAsAModule) {
  const std::string dir = fixture::TempDir();
  const std::string module = fixture::WriteFile(dir + "/song.mod", kModule);
  host::ForgetRunInputs();
  host::OnReadingAnOutput(&HearClash);
  host::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(module, "", &error)) << error;
  heardClash.clear();
  EXPECT_EQ(host::OpenRegularFile(module), nullptr);
  EXPECT_NE(heardClash.find("cannot write "), std::string::npos) << heardClash;
  EXPECT_NE(heardClash.find("this run reads"), std::string::npos) << heardClash;
  out.Discard();
  heardClash.clear();
  std::FILE* f = host::OpenRegularFile(module);  // no output there any more
  EXPECT_NE(f, nullptr);
  if (f) std::fclose(f);
  EXPECT_EQ(heardClash, "");
  host::OnReadingAnOutput(nullptr);
  EXPECT_EQ(ReadAll(module), kModule);
}

TEST(Writer, TwoOutputsOfARunNeverShareAPlace) {
  const std::string dir = fixture::TempDir();
  fixture::WriteFile(dir + "/old.png", kModule);
  fs::create_symlink("old.png", dir + "/link.png");
  struct Case {
    std::string first, second;
    bool shared;
  };
  const std::vector<Case> cases = {
      {dir + "/new.png", dir + "/new.png", true},  {dir + "/new.png", dir + "/./new.png", true},
      {dir + "/old.png", dir + "/link.png", true}, {dir + "/new.png", dir + "/new.wav", false},
      {"/dev/null", "/dev/null", false},  // a device takes any number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    host::OutputFile sound, picture;
    std::string error;
    ASSERT_TRUE(sound.Open(c.first, "", &error)) << error;
    EXPECT_EQ(picture.Open(c.second, "QUAVERMILL_SNAPSHOT: ", &error), !c.shared);
    if (c.shared) {
      EXPECT_EQ(error.rfind("QUAVERMILL_SNAPSHOT: cannot write ", 0), 0u) << error;
      EXPECT_NE(error.find(": QUAVERMILL_OUTPUT goes there too"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(Names(dir), (std::set<std::string>{"link.png", "old.png"}));
}

// Names of up to 255 bytes work, new or replaced, with unnamed files and with
// the temporary name that stands in for them; 256 bytes fail at open,
// before anything is written.
class WriterNames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { host::SetNoUnnamedFilesForTesting(GetParam()); }
  void TearDown() override { host::SetNoUnnamedFilesForTesting(false); }
};
INSTANTIATE_TEST_SUITE_P(Both, WriterNames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TemporaryName" : "Unnamed"; });

TEST_P(WriterNames, EveryNameTheFolderTakesWorksALongerOneFailsAtOpen) {
  for (size_t length : {1u, 249u, 254u, 255u, 256u}) {
    for (bool existing : {false, true}) {
      if (existing && length > 255) continue;
      SCOPED_TRACE(std::to_string(length) + (existing ? " bytes, replaced" : " bytes, new"));
      const std::string dir = fixture::TempDir();
      const std::string path = dir + "/" + std::string(length, 'n');
      if (existing) fixture::WriteFile(path, {'o', 'l', 'd'});
      host::OutputFile out;
      std::string error;
      const bool opened = out.Open(path, "", &error);
      if (length > 255) {
        EXPECT_FALSE(opened);
        EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
        EXPECT_TRUE(Names(dir).empty());
        continue;
      }
      ASSERT_TRUE(opened) << error;
      ASSERT_TRUE(out.Write(kModule.data(), kModule.size()));
      ASSERT_TRUE(out.Commit()) << out.Failure();
      EXPECT_EQ(ReadAll(path), kModule);
      EXPECT_EQ(Names(dir), std::set<std::string>{std::string(length, 'n')});
    }
  }
}

TEST_P(WriterNames, AFailedWriteLeavesTheOldFileAndNothingNew) {
  const std::string dir = fixture::TempDir();
  const std::string path = dir + "/shot.png";
  fixture::WriteFile(path, {'o', 'l', 'd'});
  host::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(path, "", &error)) << error;
  const std::vector<uint8_t> picture(64 * 1024, 0x89);
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(out.Write(picture.data(), picture.size()));
  }
  EXPECT_EQ(out.Failure(), "File too large");
  EXPECT_EQ(out.Written(), 4096u);
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Names(dir), std::set<std::string>{"shot.png"});
}

// A WAV on a file that is standard output (`wav:- > f`), cut short by a
// failed write: whole samples of an even count, and sizes that say so;
// nothing at all when not even the header got out.
TEST(FileSink, AnInPlaceWavCutShortSaysWhatItHolds) {
  struct Case {
    rlim_t limit;
    uint32_t data;  // the samples it then holds
  };
  for (const Case& c :
       {Case{100 * 1024 + 1, 100 * 1024 - 44}, Case{300 * 1024 + 7, 300 * 1024 - 44 + 6}, Case{20, 0}}) {
    SCOPED_TRACE(c.limit);
    const std::string path = fixture::TempDir() + "/out.wav";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string error;
    ASSERT_TRUE(host::OpenFileSink("/dev/fd/" + std::to_string(fd), true, &error)) << error;
    const std::vector<uint8_t> block(16384, 0x66);
    {
      FileSizeLimit limit(c.limit);
      for (int i = 0; i < 40 && !host::FileSinkFailed(); ++i)
        host::FileSinkWrite(block.data(), block.size(), 1000000.0 / (256 - 0xBE));
    }
    EXPECT_TRUE(host::FileSinkFailed());
    ::testing::internal::CaptureStderr();
    host::FinishFileSink(true);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("File too large"), std::string::npos);
    ::close(fd);
    const std::vector<uint8_t> f = ReadAll(path);
    if (c.data == 0 && c.limit < 44) {
      EXPECT_TRUE(f.empty());
      continue;
    }
    ASSERT_EQ(f.size(), 44u + c.data);
    auto le32 = [&](size_t at) {
      return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
    };
    EXPECT_EQ(le32(4), f.size() - 8);
    EXPECT_EQ(le32(40), c.data);
  }
}

}  // namespace
