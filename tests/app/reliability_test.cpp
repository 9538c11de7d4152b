// Reliability of the whole program: renders that scripted keys must not
// change, hostile host settings, output paths that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/module_builder.h"
#include "support/run_program.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two positions of a tone on every channel: some 230000 samples, seven
// halves of the play buffer, with 21 and 22 row starts in turn per half.
fixture::Module Tones() {
  fixture::Module m;
  m.samples.push_back(fixture::SquareSample("tone", 64));
  m.songLength = 2;
  m.order[1] = 1;
  m.patterns.resize(2);
  for (int p = 0; p < 2; ++p)
    for (int row = 0; row < 64; row += 4)
      for (int c = 0; c < 4; ++c) m.At(p, row, c) = {1, static_cast<uint16_t>(214 + 20 * c + row), 0, 0};
  return m;
}

// A key script reads the card's clock at every key poll; in virtual time
// that must never make the card play on while the player still waits (it
// used to replay every third or fourth half after learning a bound from a
// half with one row start fewer).
TEST(VirtualTime, AKeyScriptDoesNotChangeTheRender) {
  const std::string dir = fixture::TempDir();
  const std::string mod = Tones().WriteTo(dir + "/TONES.MOD");
  auto render = [&](const std::string& keys, const std::string& out) {
    const auto r = fixture::Run(QUAVMILL_BINARY, {"/NOSCREEN", mod},
                                {{"QUAVERMILL_OUTPUT", "raw:" + out}, {"QUAVERMILL_KEYS", keys}});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadAll(out);
  };
  const std::string plain = render("", dir + "/plain.raw");
  const std::string scripted = render("999999999:a", dir + "/keys.raw");
  ASSERT_GT(plain.size(), 200000u);
  EXPECT_TRUE(plain == scripted) << "sizes " << plain.size() << " and " << scripted.size();
  // And the scripted Esc cuts the same bytes short.
  const std::string cut = render("150000:Esc", dir + "/cut.raw");
  ASSERT_GE(cut.size(), 150000u);
  EXPECT_TRUE(plain.compare(0, cut.size(), cut) == 0);
}

// A scripted key in a render acts when the card has played its sample, as
// on the device: the halt that waits for the end of a half wakes there, not
// at the half's end up to 2 s later. A mute is heard from that sample on,
// Esc ends the file there; what comes before is the plain render's.
TEST(VirtualTime, AScriptedKeyActsAtItsSample) {
  // A looped tone on every channel from the first row on, for two patterns:
  // a mute changes the sum within a few samples wherever it comes.
  fixture::Module m;
  m.samples.push_back(fixture::SquareSample("tone", 64));
  m.samples[0].loopLengthWords = 64;
  m.songLength = 2;
  m.order[1] = 1;
  m.patterns.resize(2);
  for (int c = 0; c < 4; ++c) m.At(0, 0, c) = {1, static_cast<uint16_t>(214 + 30 * c), 0, 0};
  const std::string dir = fixture::TempDir();
  const std::string mod = m.WriteTo(dir + "/TONES.MOD");
  auto render = [&](const std::string& keys) {
    const std::string out = dir + "/out.raw";
    const auto r = fixture::Run(QUAVMILL_BINARY, {"/NOSCREEN", mod},
                                {{"QUAVERMILL_OUTPUT", "raw:" + out}, {"QUAVERMILL_KEYS", keys}});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadAll(out);
  };
  const std::string plain = render("");
  ASSERT_GT(plain.size(), 200000u);
  // The card plays a sample or two past the key while the player polls once
  // more (each poll is 100 microseconds of the machine's clock); a muted
  // channel holds its value, heard as a change at its square's next edge.
  constexpr size_t kSlack = 32;
  // With the sample whether a mute is heard there (below).
  const std::pair<size_t, bool> cases[] = {{1000, true}, {32754, false}, {32755, false}, {40000, true}, {150000, true}};
  for (const auto& [at, heardAtOnce] : cases) {
    SCOPED_TRACE(at);
    const std::string cut = render(std::to_string(at) + ":Esc");
    EXPECT_GE(cut.size(), at);
    EXPECT_LE(cut.size(), at + kSlack);
    EXPECT_TRUE(plain.compare(0, cut.size(), cut) == 0);
    // A mute is mixed into the half the card is playing, from where it is;
    // at a half's very end the card goes on into the half mixed before the
    // key, as it does on the device (the mixer runs a half ahead).
    if (!heardAtOnce) continue;
    const std::string muted = render(std::to_string(at) + ":1");
    const auto differ = std::mismatch(plain.begin(), plain.end(), muted.begin(), muted.end());
    const size_t first = static_cast<size_t>(differ.first - plain.begin());
    EXPECT_GE(first, at);
    EXPECT_LE(first, at + kSlack);
  }
}

// Every host setting with malformed, empty and huge values: a documented
// default (status 0, nothing said) or one short line on stderr and status 1,
// before anything plays; never a crash.
struct Hostile {
  const char* variable;
  std::string value;
  int status;        // 0: taken (or ignored as documented); 1: refused
  const char* says;  // what the one line holds (status 1)
};

TEST(HostileSettings, OneLineOrTheDefault) {
  const std::string dir = fixture::TempDir();
  const std::string mod = Tones().WriteTo(dir + "/TONES.MOD");
  // A value as long as one environment string may be (128 KB on Linux).
  const std::string huge(120000, 'A');
  const std::string hugeDigits(120000, '9');
  const std::vector<Hostile> cases = {
      {"BLASTER", "", 0, ""},
      {"BLASTER", "A220 I5 D1 H5 P330 T6", 0, ""},
      {"BLASTER", "A", 1, "BLASTER: bad port"},
      {"BLASTER", "A99999999999999999999999", 1, "BLASTER: bad port"},
      {"BLASTER", "A220 I99", 1, "BLASTER: bad interrupt line"},
      {"BLASTER", "A220 I5 D9", 1, "BLASTER: bad DMA channel"},
      {"BLASTER", "A220\x01I5", 1, "BLASTER: bad port"},
      {"BLASTER", huge, 1, "BLASTER: bad port"},
      {"BLASTER", "A" + hugeDigits, 1, "BLASTER: bad port"},
      {"QUAVERMILL_OUTPUT", "bogus", 1, "QUAVERMILL_OUTPUT:"},
      {"QUAVERMILL_OUTPUT", "wav:", 1, "QUAVERMILL_OUTPUT:"},
      {"QUAVERMILL_OUTPUT", "null:", 1, "QUAVERMILL_OUTPUT:"},
      {"QUAVERMILL_OUTPUT", huge, 1, "QUAVERMILL_OUTPUT:"},
      {"QUAVERMILL_OUTPUT", "wav:" + huge, 1, "cannot write AAAA"},
      {"QUAVERMILL_OUTPUT", "wav:" + dir, 1, "it is a directory"},
      {"QUAVERMILL_OUTPUT", "raw:" + dir + "/no/such/dir/x.raw", 1, "No such file or directory"},
      {"QUAVERMILL_OUTPUT", "wav:/proc/quavmill-test.wav", 1, "cannot write /proc/quavmill-test.wav"},
      {"QUAVERMILL_OUTPUT", "wav:/dev/full", 1, "cannot write /dev/full: No space left on device"},
      {"QUAVERMILL_KEYS", "", 0, ""},
      {"QUAVERMILL_KEYS", ":", 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", "1:", 1, "QUAVERMILL_KEYS: unknown key"},
      {"QUAVERMILL_KEYS", ",,,", 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", "-5:a", 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", "99999999999999999999999:Esc", 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", "1:Esc,0:a", 1, "must not decrease"},
      {"QUAVERMILL_KEYS", huge, 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", hugeDigits + ":Esc", 1, "QUAVERMILL_KEYS:"},
      {"QUAVERMILL_KEYS", "1:" + huge, 1, "QUAVERMILL_KEYS: unknown key"},
      {"QUAVERMILL_PASSES", "", 0, ""},
      {"QUAVERMILL_PASSES", "3", 0, ""},
      {"QUAVERMILL_PASSES", "Forever", 0, ""},
      {"QUAVERMILL_PASSES", "4294967295", 0, ""},
      {"QUAVERMILL_PASSES", "0", 1, "QUAVERMILL_PASSES: \"0\" is not a number of passes"},
      {"QUAVERMILL_PASSES", "-1", 1, "QUAVERMILL_PASSES:"},
      {"QUAVERMILL_PASSES", "2.5", 1, "QUAVERMILL_PASSES:"},
      {"QUAVERMILL_PASSES", "4294967296", 1, "QUAVERMILL_PASSES: \"4294967296\" is too large"},
      {"QUAVERMILL_PASSES", "+3", 0, ""},  // a sign and white space, as BLASTER and /S= take them
      {"QUAVERMILL_PASSES", " 3", 0, ""},
      {"QUAVERMILL_PASSES", "\t+3 \n", 0, ""},
      {"QUAVERMILL_PASSES", " forever ", 0, ""},
      {"QUAVERMILL_PASSES", "0004294967295", 0, ""},
      {"QUAVERMILL_PASSES", "+", 1, "is not a number of passes"},
      {"QUAVERMILL_PASSES", "++3", 1, "is not a number of passes"},
      {"QUAVERMILL_PASSES", "3 3", 1, "is not a number of passes"},
      {"QUAVERMILL_PASSES", "+0", 1, "is not a number of passes"},
      {"QUAVERMILL_PASSES", "99999999999999999999", 1, "is too large"},
      {"QUAVERMILL_PASSES", "never", 1, "QUAVERMILL_PASSES:"},
      {"QUAVERMILL_PASSES", hugeDigits, 1, "is too large"},
      {"QUAVERMILL_PASSES", huge, 1, "QUAVERMILL_PASSES:"},
      {"QUAVERMILL_SNAPSHOT", "", 0, ""},
      {"QUAVERMILL_SNAPSHOT", "@", 1, "QUAVERMILL_SNAPSHOT:"},
      {"QUAVERMILL_SNAPSHOT", "@5", 1, "no file name"},
      {"QUAVERMILL_SNAPSHOT", "x.png@abc", 1, "not a sample count"},
      {"QUAVERMILL_SNAPSHOT", "x.png@-1", 1, "not a sample count"},
      {"QUAVERMILL_SNAPSHOT", "x.png@" + hugeDigits, 1, "not a sample count"},
      {"QUAVERMILL_SNAPSHOT", huge.substr(0, 60000) + "@" + huge.substr(0, 60000), 1, "QUAVERMILL_SNAPSHOT:"},
      {"QUAVERMILL_SNAPSHOT", dir, 1, "QUAVERMILL_SNAPSHOT: cannot write"},
      {"QUAVERMILL_SNAPSHOT", dir + "/no/such/dir/s.png", 1, "QUAVERMILL_SNAPSHOT: cannot write"},
  };
  for (const Hostile& c : cases) {
    std::map<std::string, std::string> env = {{"QUAVERMILL_OUTPUT", "null"}, {"QUAVERMILL_KEYS", "20000:Esc"}};
    env[c.variable] = c.value;
    const std::string shown = std::string(c.variable) + "=" + c.value.substr(0, 40);
    const auto r = fixture::Run(QUAVMILL_BINARY, {"/NOSCREEN", mod}, env, dir);
    EXPECT_EQ(r.signal, 0) << shown;
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err.substr(0, 300);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << shown;
      continue;
    }
    EXPECT_EQ(r.err.rfind("quavmill: ", 0), 0u) << shown << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err.substr(0, 300);
    // One line, and a huge value is not echoed whole.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown;
    EXPECT_LT(r.err.size(), 400u) << shown;
  }
}

// An output file that cannot be written: one line, status 1, and a file that
// was at PATH before is still there as it was.
TEST(OutputFile, AFullDiskKeepsTheOldFile) {
  const std::string dir = fixture::TempDir();
  const std::string mod = Tones().WriteTo(dir + "/TONES.MOD");
  const std::string old = dir + "/song.wav";
  fixture::WriteFile(old, {'o', 'l', 'd'});
  // The render goes into a temporary file beside PATH; a failing rename
  // (PATH is then a directory's entry it cannot replace) is one of the
  // failures, the full disk (/dev/full, written directly) the other.
  for (const std::string& target : {std::string("/dev/full"), dir + "/no/such/dir/song.wav"}) {
    const auto r = fixture::Run(QUAVMILL_BINARY, {"/NOSCREEN", mod}, {{"QUAVERMILL_OUTPUT", "wav:" + target}});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("quavmill: cannot write " + target), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadAll(old), "old");

  // The snapshot's path is tested at start-up without truncating a picture
  // already there: a run that then fails (a corrupt module) leaves it whole.
  const std::string picture = dir + "/shot.png";
  fixture::WriteFile(picture, {'p', 'n', 'g'});
  const std::string bad = fixture::WriteFile(dir + "/BAD.MOD", std::vector<uint8_t>(1500, 0));
  const auto r = fixture::Run(QUAVMILL_BINARY, {"/NOSCREEN", bad},
                              {{"QUAVERMILL_OUTPUT", "null"}, {"QUAVERMILL_SNAPSHOT", picture}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadAll(picture), "png");
}

}  // namespace
