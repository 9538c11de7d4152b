// The whole program: messages with their exact bytes, streams and statuses,
// by running the built program; the module loop in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "app/command_line.h"
#include "app/driver.h"
#include "app/settings.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "pc/private/vga.h"
#include "screen/screen.h"
#include "support/module_builder.h"
#include "support/run_program.h"

namespace {

const char kUsage[] =
    "Quavermill Usage:\r\n\n"
    "QUAVMILL ModuleName ModuleName . . . <Options>\r\n\n"
    "Where ModuleName is a compulsory specification of filename(s) to play\r\n"
    "(wildcards and multiple names are allowed), and <Options> can be any of\r\n"
    "the following:\r\n\n"
    "/S=Samplingrate - Set the sampling rate (quality) of the MOD.\r\n"
    "                  Note that 20000 Hz is a good value for a 386/20 MHz.\r\n"
    "/NoScreen       - Disable ALL screen writing (useful in MultiTaskers).\r\n"
    "/Ntsc           - Activate standard Amiga NTSC timing (DEFAULT).\r\n"
    "/Pal            - Activate European Amiga PAL mode timing (use on some MODs).\r\n";
const std::string kCorrupt = "Module Corrupted In: PATTERN BLOCKS\r\n";
// The line that names a refused file, after the screen is given back, with
// /NOSCREEN too: the folder as typed, the name as on disk.
const std::string kCutNote = "quavmill: my music/Cut.mod: cut short (the file ends inside its patterns)\n";
const std::string kEmptyNote = "quavmill: Empty.mod: not a 4-channel module\n";

// A key script whose only key comes long after these short modules end: no
// run reads the terminal.
const char kNoKeys[] = "999999999:a";

::testing::Matcher<const std::string&> Exactly(const std::string& text) { return text; }

// A module that ends after its first row.
fixture::Module Short() {
  fixture::Module m;
  m.samples.push_back(fixture::SquareSample("beep", 16));
  m.At(0, 0, 0) = {1, 428, 0xD, 0};
  return m;
}

fixture::RunResult Quavmill(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& card = "") {
  return fixture::Run(QUAVMILL_BINARY, args,
                      {{"QUAVERMILL_OUTPUT", "null"}, {"QUAVERMILL_CARD", card}, {"QUAVERMILL_KEYS", kNoKeys}}, cwd);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fixture::TempDir();
    std::filesystem::create_directories(dir +
                                        "/My Music/\xc3\x9c"
                                        "ber");
    std::filesystem::create_directories(dir + "/Folder.mod");
    Short().WriteTo(dir + "/My Music/Good.mod");
    Short().WriteTo(dir +
                    "/My Music/\xc3\x9c"
                    "ber/Sch\xc3\xb6n.Mod");
    fixture::Module two = Short();
    two.order[1] = 1;
    two.WriteTo(dir + "/My Music/Cut.mod", 1084 + 1024 + 512);
    fixture::WriteFile(dir + "/Empty.mod", {});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(Program, MessagesStreamsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    std::string err;
  };
  const Case cases[] = {
      {{}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      // A run that found no file for any name says so, one line a name.
      {{"-H"}, 0, "", "quavmill: no file matches -H.MOD\n"},  // only the exact options; anything else is a name
      {{"-h"}, 0, kUsage, ""},
      {{"-h", "--version"}, 0, "", "quavmill: no file matches -h.mod\nquavmill: no file matches --version.mod\n"},
      {{"/NOSCREEN"}, 1, "", "No songs specified!\r\n"},
      {{"/pal", "/s=8000", "/ntsc"}, 1, "", "No songs specified!\r\n"},
      {{"missing"}, 0, "", "quavmill: no file matches missing.mod\n"},
      {{"MISSING"}, 0, "", "quavmill: no file matches MISSING.MOD\n"},
      {{"./missing"},
       0,
       "",
       "quavmill: no file matches ./missing (a name with a \".\" anywhere gets no \".MOD\" added)\n"},
      {{"\xc3\x9c"
        "ber",
        "/noscreen"},
       0,
       "",
       "quavmill: no file matches \xc3\x9c"
       "ber.mod\n"},
      {{"folder"}, 0, "", "quavmill: no file matches folder.mod\n"},  // a directory named like a module is no file
      {{"my music/good"}, 0, "", ""},
      {{"MY MUSIC/\xc3\x9c"
        "BER/sch\xc3\xb6n.mod",
        "/noscreen"},
       0,
       "",
       ""},
      {{"missing", "my music/good.mod", "nothing*"}, 0, "", ""},
      {{"my music/cut"}, 1, "", kCorrupt + kCutNote},
      {{"my music/cut", "/NOSCREEN"}, 1, "", kCutNote},
      {{"empty"}, 1, "", kCorrupt + kEmptyNote},
      {{"empty", "/noscreen"}, 1, "", kEmptyNote},
      {{"my music/*.mod"}, 1, "", kCorrupt + kCutNote},  // Cut.mod comes first in name order
      {{"\x01\x02\xff*?", "/S=\xff\xfe", std::string(5000, 'x')},
       0,
       "",
       "quavmill: no file matches ???*?.MOD\nquavmill: no file matches "
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\n"},
  };
  for (const Case& c : cases) {
    const fixture::RunResult r = Quavmill(c.args, dir);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.signal, 0) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST_F(Program, NamesPastThe255thArgumentAreTheirOwn) {
  std::vector<std::string> args(300, "/PAL");
  args[289] = "empty";  // argument 290; as a byte it would be argument 34, an option
  const fixture::RunResult r = Quavmill(args, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kCorrupt + kEmptyNote);
}

TEST_F(Program, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string path = Short().WriteTo(dir + "/Locked.mod");
  chmod(path.c_str(), 0);
  fixture::RunResult r = Quavmill({"locked"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot Open Module File: Locked.mod\r\n");
  r = Quavmill({"locked", "/noscreen"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

// In-process: the names the loader opens, with "T" when video memory held the
// screen template at that moment.
void PrintOpen(const std::string& path) {
  const bool templ = std::memcmp(pc::VideoMemory(), ScreenTemplate.data(), ScreenTemplate.size()) == 0;
  pc::ConsoleErr(std::string(templ ? "T " : "- ") + path + "\n");
}

struct Argv {
  explicit Argv(std::vector<std::string> list) : text(std::move(list)) {
    text.insert(text.begin(), "quavmill");
    for (std::string& t : text) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> text;
  std::vector<char*> pointers;
};

[[noreturn]] void RunInProcess(std::vector<std::string> args) {
  ScreenOn = 1;  // as a fresh process has them
  PalMode = 0;
  SamplingRate = 0;
  pc::MachineConfig config;
  config.keys = kNoKeys;
  pc::ConfigureMachine(config);
  pc::ObserveOpens(PrintOpen);
  std::memset(pc::VideoMemory(), 0xAA, 8000);
  static Argv argv(std::move(args));
  QuavermillMain(static_cast<int>(argv.text.size()), argv.pointers.data());
}

TEST_F(Program, EveryMatchInOrderWithTheTemplateCopiedBefore) {
  Short().WriteTo(dir + "/My Music/another.mod");
  const std::string music = dir + "/My Music/";
  std::string upper = dir + "/MY MUSIC/";
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::filesystem::remove(dir + "/My Music/Cut.mod");
  EXPECT_EXIT(RunInProcess({upper + "*.MOD", "missing", dir + "/My Music/good"}), ::testing::ExitedWithCode(0),
              Exactly("T " + music + "another.mod\nT " + music + "Good.mod\nT " + music + "Good.mod\n"));
  EXPECT_EXIT(RunInProcess({"/NOSCREEN", upper + "ANOTHER"}), ::testing::ExitedWithCode(0),
              Exactly("- " + music + "another.mod\n"));
}

TEST_F(Program, FiftyTwoNames) {
  std::vector<std::string> args;
  std::string want;
  for (int i = 1; i <= 52; ++i) {
    const std::string name = dir + "/n" + std::to_string(i) + ".mod";
    Short().WriteTo(name);
    args.push_back(name);
    if (i <= 49 || i == 52) want += "- " + name + "\n";
  }
  args.push_back("/noscreen");
  EXPECT_EXIT(RunInProcess(args), ::testing::ExitedWithCode(0), Exactly(want));
}

TEST_F(Program, PlayBufferAllocationFails) {
  for (const char* screen : {"/PAL", "/NOSCREEN"}) {
    EXPECT_EXIT((pc::FailAllocationAt(1), RunInProcess({"missing", screen})), ::testing::ExitedWithCode(1),
                Exactly("Memory Allocation Error: PLAY BUFFER.\r\n"))
        << screen;
  }
}

}  // namespace
