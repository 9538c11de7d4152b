// The output file on the host: what lands where (a file, a symlink's target,
// a pipe, an inherited descriptor), the headers at each end, the size limit,
// and that a failed render leaves the directory as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "pc/host/filesink.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"
#include "support/module_builder.h"

namespace {

namespace fs = std::filesystem;
namespace host = pc::host;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A WAV of `samples` bytes of `value` at the card's rate for TC BEh; the
// sizes exact, or both 0xFFFFFFFF (streaming).
void ExpectWav(const std::vector<uint8_t>& f, uint32_t samples, uint8_t value, bool streaming = false) {
  ASSERT_GE(f.size(), 44u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
  EXPECT_EQ(Le32(f, 24), 15152u);
  EXPECT_EQ(Le32(f, 4), streaming ? 0xFFFFFFFFu : f.size() - 8);
  EXPECT_EQ(Le32(f, 40), streaming ? 0xFFFFFFFFu : samples);
  ASSERT_EQ(f.size(), 44u + samples + (samples & 1));
  for (uint32_t i = 0; i < samples; ++i) ASSERT_EQ(f[44 + i], value) << "at sample " << i;
}

// Writes n samples of `value` in blocks of up to 16 KB, as the card does.
void Samples(size_t n, uint8_t value) {
  const std::vector<uint8_t> block(16384, value);
  while (n > 0) {
    const size_t take = std::min(n, block.size());
    host::FileSinkWrite(block.data(), take, 1000000.0 / (256 - 0xBE));
    n -= take;
  }
}

bool Open(const std::string& path, bool wav = true) {
  std::string error;
  const bool ok = host::OpenFileSink(path, wav, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Each file case runs with unnamed files and with the temporary name that
// stands in for them where the file system has none.
class FileSinkFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { host::SetFileSinkNoUnnamedForTesting(GetParam()); }
  void TearDown() override { host::SetFileSinkNoUnnamedForTesting(false); }
  bool named() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Both, FileSinkFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TemporaryName" : "Unnamed"; });

TEST_P(FileSinkFile, ARegularFileHasExactSizesAndAppearsOnlyAtTheEnd) {
  struct Case {
    const char* name;
    uint32_t samples;  // odd counts get the pad byte; more than 256 KB flushes on the way
    bool existing;
  };
  const std::vector<Case> cases = {
      {"empty", 0, false},
      {"odd, new", 1001, false},
      {"even, over an old file", 1000, true},
      {"past a flush, odd", 300001, true},
      {"two flushes", 2 * 256 * 1024 + 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fixture::TempDir();
    const std::string path = dir + "/out.wav";
    if (c.existing) fixture::WriteFile(path, {'o', 'l', 'd'});
    const std::set<std::string> before = Names(dir);
    ASSERT_TRUE(Open(path));
    Samples(c.samples, 0x90);
    // Nothing named meanwhile: a SIGKILL now leaves the directory as it was
    // (with a temporary name: that name alone).
    EXPECT_EQ(Names(dir).size(), before.size() + named());
    if (c.existing) {
      EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    host::FinishFileSink(true);
    EXPECT_FALSE(host::FileSinkFailed());
    ExpectWav(ReadAll(path), c.samples, 0x90);
    EXPECT_EQ(Names(dir), std::set<std::string>{"out.wav"});
  }
}

TEST(FileSink, RawIsExactlyTheSamples) {
  const std::string dir = fixture::TempDir();
  ASSERT_TRUE(Open(dir + "/out.raw", false));
  Samples(3, 0x42);
  host::FinishFileSink(true);
  EXPECT_EQ(ReadAll(dir + "/out.raw"), (std::vector<uint8_t>{0x42, 0x42, 0x42}));
}

TEST_P(FileSinkFile, ASymlinkIsFollowedAndStaysALink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
    const char* real;                                        // where the file ends up
    bool targetExists;
  };
  const std::vector<Case> cases = {
      {"to a file beside it", {{"out.wav", "real.wav"}}, "real.wav", true},
      {"relative, into a directory", {{"out.wav", "sub/real.wav"}}, "sub/real.wav", true},
      {"a chain of two", {{"out.wav", "mid.wav"}, {"mid.wav", "sub/real.wav"}}, "sub/real.wav", true},
      {"dangling: the target is made", {{"out.wav", "sub/real.wav"}}, "sub/real.wav", false},
      {"through a linked directory", {{"out.wav", "subdir/real.wav"}, {"subdir", "sub"}}, "sub/real.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fixture::TempDir();
    fs::create_directory(dir + "/sub");
    const std::string real = dir + "/" + c.real;
    if (c.targetExists) fixture::WriteFile(real, {'o', 'l', 'd'});
    for (const auto& [name, to] : c.links) fs::create_symlink(to, dir + "/" + name);
    const std::set<std::string> before = Names(dir), beforeSub = Names(dir + "/sub");
    ASSERT_TRUE(Open(dir + "/out.wav"));
    Samples(501, 0x33);
    host::FinishFileSink(true);
    EXPECT_TRUE(fs::is_symlink(dir + "/out.wav"));
    EXPECT_EQ(fs::read_symlink(dir + "/out.wav"), c.links.front().second);
    ExpectWav(ReadAll(real), 501, 0x33);
    EXPECT_EQ(fs::symlink_status(real).type(), fs::file_type::regular);
    // No temporary name left on either side of the link.
    std::set<std::string> expected = before;
    std::set<std::string> expectedSub = beforeSub;
    (std::string(c.real).find("sub/") == 0 ? expectedSub : expected).insert("real.wav");
    EXPECT_EQ(Names(dir), expected);
    EXPECT_EQ(Names(dir + "/sub"), expectedSub);
  }
}

TEST(FileSink, APipeGetsTheStreamingHeaderAndASeekableDescriptorExactSizes) {
  // A pipe, named as /dev/fd/N: the header says "to the end of the stream".
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_TRUE(Open("/dev/fd/" + std::to_string(p[1])));
  Samples(1001, 0x77);
  host::FinishFileSink(true);
  ::close(p[1]);
  std::vector<uint8_t> got;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(p[0], chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
  ::close(p[0]);
  ExpectWav(got, 1001, 0x77, true);

  // An inherited descriptor on a regular file, already past some bytes
  // (`{ echo x; quavmill; } > f`): written there in place, with exact sizes
  // from where the WAV starts; never renamed over.
  const std::string dir = fixture::TempDir();
  const std::string path = dir + "/shared";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const ino_t inode = st.st_ino;
  ASSERT_TRUE(Open("/proc/self/fd/" + std::to_string(fd)));
  Samples(300001, 0x11);
  host::FinishFileSink(true);
  ::close(fd);
  std::vector<uint8_t> f = ReadAll(path);
  ASSERT_GT(f.size(), 3u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 3), "abc");
  ExpectWav(std::vector<uint8_t>(f.begin() + 3, f.end()), 300001, 0x11);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);

  // Appending: a header rewrite would land at the end, so it streams.
  const int app = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_APPEND);
  ASSERT_GE(app, 0);
  ASSERT_TRUE(Open("/dev/fd/" + std::to_string(app)));
  Samples(300001, 0x12);
  host::FinishFileSink(true);
  ::close(app);
  ExpectWav(ReadAll(path), 300001, 0x12, true);
}

TEST(FileSink, WhatCannotBeWrittenIsRefusedInOneLine) {
  const std::string dir = fixture::TempDir();
  fs::create_directory(dir + "/d");
  fs::create_symlink("d", dir + "/linked-dir");
  const int readOnly = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  const std::vector<Case> cases = {
      {dir + "/d", "it is a directory"},
      {dir + "/d/", "it is a directory"},
      {dir + "/linked-dir", "it is a directory"},
      {dir + "/no/such/x.wav", "No such file or directory"},
      {"/dev/fd/" + std::to_string(readOnly), "not open for writing"},
      {"/dev/fd/" + std::to_string(p[0]), "not open for writing"},
      {"/dev/fd/999", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(host::OpenFileSink(c.path, true, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    host::FileSinkWrite(reinterpret_cast<const uint8_t*>("x"), 1, 15151.5);  // ignored
    host::FinishFileSink(true);
  }
  EXPECT_EQ(Names(dir), (std::set<std::string>{"d", "linked-dir"}));
  ::close(readOnly);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_P(FileSinkFile, PermissionsOfANewAndOfAReplacedFile) {
  const std::string dir = fixture::TempDir();
  const mode_t old = ::umask(027);
  ASSERT_TRUE(Open(dir + "/new.wav"));
  host::FinishFileSink(true);
  fixture::WriteFile(dir + "/kept.wav", {1});
  ::chmod((dir + "/kept.wav").c_str(), 0604);
  ASSERT_TRUE(Open(dir + "/kept.wav"));
  host::FinishFileSink(true);
  ::umask(old);
  EXPECT_EQ(fs::status(dir + "/new.wav").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(dir + "/kept.wav").permissions(), fs::perms(0604));
}

// A render that is not kept, or whose writing failed, leaves everything as it
// was: an existing file untouched, no new file, no temporary name.
TEST_P(FileSinkFile, AFailedRenderLeavesTheDirectoryAsItWas) {
  struct Case {
    const char* name;
    bool existing;
    bool writeFails;  // else: finished without keep (a failing exit status)
  };
  const std::vector<Case> cases = {
      {"not kept, old file", true, false},
      {"not kept, new name", false, false},
      {"write fails, old file", true, true},
      {"write fails, new name", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fixture::TempDir();
    const std::string path = dir + "/out.wav";
    if (c.existing) fixture::WriteFile(path, {'o', 'l', 'd'});
    const std::set<std::string> before = Names(dir);
    ASSERT_TRUE(Open(path));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    void (*previous)(int) = SIG_DFL;
    if (c.writeFails) {  // a file may grow to 100 KB: the first flush fails
      previous = ::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 100 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    Samples(600 * 1024, 0x55);
    EXPECT_EQ(host::FileSinkFailed(), c.writeFails);
    ::testing::internal::CaptureStderr();
    host::FinishFileSink(c.writeFails);  // a failed write is not kept even when asked
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.writeFails) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, previous);
      EXPECT_EQ(
          err, "quavmill: cannot write " + path.substr(0, 60) + (path.size() > 60 ? "..." : "") + ": File too large\n");
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_EQ(Names(dir), before);
    if (c.existing) {
      EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
  }
}

// The limit that a WAV's 32-bit sizes set, made small: the output ends there,
// whole, kept even though the render ends with a failure, and says so.
TEST(FileSink, TheSizeLimitEndsTheOutputWithAWholeFile) {
  struct Case {
    bool wav;
    uint64_t limit;
  };
  for (const Case& c : {Case{true, 1001}, Case{true, 300000}, Case{false, 1001}}) {
    SCOPED_TRACE(std::string(c.wav ? "wav " : "raw ") + std::to_string(c.limit));
    const std::string dir = fixture::TempDir();
    const std::string path = dir + "/out";
    fixture::WriteFile(path, {'o', 'l', 'd'});
    host::SetFileSinkLimitForTesting(c.limit);
    ASSERT_TRUE(Open(path, c.wav));
    Samples(c.limit - 1, 0x21);
    EXPECT_FALSE(host::FileSinkFailed());
    Samples(16384, 0x21);
    EXPECT_TRUE(host::FileSinkFailed());
    Samples(16384, 0x22);  // nothing more is taken
    ::testing::internal::CaptureStderr();
    host::FinishFileSink(false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    host::SetFileSinkLimitForTesting(0);
    EXPECT_NE(err.find("4 GB limit"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    if (c.wav) {
      ExpectWav(ReadAll(path), static_cast<uint32_t>(c.limit), 0x21);
    } else {
      EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(c.limit, 0x21));
    }
    EXPECT_EQ(Names(dir), std::set<std::string>{"out"});
  }
}

// ---- Through the machine: the exit status decides ------------------------

std::vector<uint8_t> Song(uint32_t n, uint8_t value) {
  std::vector<uint8_t> b = {1, static_cast<uint8_t>((n + 2) & 0xFF), static_cast<uint8_t>((n + 2) >> 8), 0, 0xBE, 0};
  b.insert(b.end(), n, value);
  b.insert(b.end(), {4, 2, 0, 0, 1, 0, 0});
  return b;
}

void Play(const std::string& output, uint32_t samples) {
  pc::MachineConfig config;
  config.output = output;
  pc::ConfigureMachine(config);
  pc::AtProgramExit(+[] { pc::FinishOutput(); });  // as the program's own exit hook
  static std::atomic<uint16_t> status{0};
  static std::vector<uint8_t> song;
  song = Song(samples, 0x66);
  pc::VoiceDriverCall(1, 0x220, nullptr);
  pc::VoiceDriverCall(2, 5, nullptr);
  pc::VoiceDriverCall(3, 0, nullptr);
  pc::VoiceDriverCall(5, 0, &status);
  pc::VoiceDriverCall(4, 1, nullptr);
  pc::VoiceDriverCall(6, 0, song.data());
  pc::Halt();
}

// The program's end, in a child: the same directory in the child, which runs
// the test again from its start.
std::string SharedDir() {
  if (const char* d = std::getenv("QUAVMILL_FILESINK_TEST_DIR")) return d;
  const std::string dir = fixture::TempDir();
  ::setenv("QUAVMILL_FILESINK_TEST_DIR", dir.c_str(), 1);
  return dir;
}

TEST(FileSinkEnd, AFailingStatusKeepsTheOldFileAStopReplacesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = SharedDir();
  struct Case {
    int status;
    bool replaced;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{130, true}, Case{143, true}}) {
    SCOPED_TRACE(c.status);
    const std::string path = dir + "/end" + std::to_string(c.status) + ".wav";
    fixture::WriteFile(path, {'o', 'l', 'd'});
    EXPECT_EXIT((Play("wav:" + path, 1001), pc::ExitProgram(c.status)), ::testing::ExitedWithCode(c.status), "^$");
    if (c.replaced) {
      ExpectWav(ReadAll(path), 1001, 0x66);
    } else {
      EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
  }
  const std::string fresh = dir + "/fresh.wav";
  EXPECT_EXIT((Play("wav:" + fresh, 1001), pc::ExitProgram(1)), ::testing::ExitedWithCode(1), "^$");
  EXPECT_FALSE(fs::exists(fresh));

  // The limit ends the render at once with status 1, and the file is kept.
  const std::string limited = dir + "/limit.wav";
  fixture::WriteFile(limited, {'o', 'l', 'd'});
  EXPECT_EXIT((host::SetFileSinkLimitForTesting(700), Play("wav:" + limited, 1001), std::exit(0)),
              ::testing::ExitedWithCode(1),
              "^quavmill: .*limit.wav has reached the 4 GB limit of a WAV file; the render stops there\n$");
  ExpectWav(ReadAll(limited), 700, 0x66);
  ::unsetenv("QUAVMILL_FILESINK_TEST_DIR");
}

}  // namespace
