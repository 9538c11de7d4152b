// Keyboard: scripted keys and the terminal's escape sequences.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "pc/host/key_names.h"
#include "pc/host/keyboard.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"

namespace {
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
// The bytes with their control characters spelled out, for failure messages.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += c == 0x1b ? std::string("ESC") : c < 0x20 ? "^" + std::string(1, char(c + 64)) : std::string(1, char(c));
  return out;
}
}  // namespace

TEST(KeyScript, ParsesKeysAndNames) {
  const struct {
    const char* script;
    std::vector<uint8_t> codes;
  } cases[] = {
      {"0:1", {'1'}}, {"0:Esc", {27}}, {"5:f1", {0, 59}}, {"5:DOWN,5:;,7:*", {0, 80, ';', '*'}}, {"0::", {':'}},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(pc::SetScriptedKeys(c.script, &error)) << c.script << ": " << error;
    std::vector<uint8_t> got;
    // Only the samples count gates a key; read all with no limit on time by
    // looking at the codes as they come.
    for (int i = 0; i < 8 && pc::KeyWaiting(); ++i) got.push_back(pc::ReadKey());
    if (std::string(c.script).find("5:") == 0) continue;  // gated by samples not yet played
    EXPECT_EQ(got, c.codes) << c.script;
  }
  pc::SetScriptedKeys("", nullptr);
}

TEST(KeyScript, MalformedScriptsAreRefusedWithAReason) {
  for (const char* bad : {"1", ":a", "x:a", "10:", "10:Enter", "10:ab", "20:a,10:b", "1:a,,2:b", "1:a,", "-1:a",
                          "99999999999999999999:a"}) {
    std::string error;
    EXPECT_FALSE(pc::SetScriptedKeys(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(KeyScript, AKeyComesOnceItsSampleCountIsPlayed) {
  ASSERT_TRUE(pc::SetScriptedKeys("1000000000:n", nullptr));
  EXPECT_FALSE(pc::KeyWaiting());
  EXPECT_EQ(pc::ReadKey(), 0);  // nothing waiting: no block, no key
  pc::SetScriptedKeys("", nullptr);
}

// Where a halt in virtual time must wake: the next key's sample while it is
// still ahead; none once it is due (a halt then plays on to its marker, as
// without a script) or when no key is left.
TEST(KeyScript, AHaltWakesAtTheNextKeysSample) {
  constexpr uint64_t kNone = UINT64_MAX;
  ASSERT_TRUE(pc::SetScriptedKeys("100:a,100:b,5000:Esc", nullptr));
  EXPECT_EQ(pc::NextScriptedKeyAfter(0), 100u);
  EXPECT_EQ(pc::NextScriptedKeyAfter(99), 100u);
  EXPECT_EQ(pc::NextScriptedKeyAfter(100), kNone);
  EXPECT_EQ(pc::NextScriptedKeyAfter(4000), kNone);  // "a" is due and not yet read
  ASSERT_TRUE(pc::SetScriptedKeys("0:a", nullptr));
  EXPECT_EQ(pc::NextScriptedKeyAfter(0), kNone);
  ASSERT_TRUE(pc::SetScriptedKeys("", nullptr));
  EXPECT_EQ(pc::NextScriptedKeyAfter(0), kNone);
}

TEST(KeyScript, NamesComeFromTheKeyTable) {
  for (const pc::host::KeyName& key : pc::host::KeyNames()) {
    for (const std::string& spelled : {std::string(key.name), Upper(key.name)}) {
      ASSERT_TRUE(pc::SetScriptedKeys("0:" + spelled, nullptr)) << spelled;
      std::vector<uint8_t> got;
      for (int i = 0; i < 4 && pc::KeyWaiting(); ++i) got.push_back(pc::ReadKey());
      EXPECT_EQ(got, std::vector<uint8_t>(key.codes.begin(), key.codes.begin() + key.codeCount)) << spelled;
    }
  }
  std::string error;
  EXPECT_FALSE(pc::SetScriptedKeys("0:F2", &error));
  EXPECT_NE(error.find("(a character, Esc, F1 or Down)"), std::string::npos) << error;
  pc::SetScriptedKeys("", nullptr);
}

namespace {
using Sequences = std::vector<pc::host::KeyDecoder::Sequence>;
std::vector<uint8_t> Decode(const Sequences& terminal, const std::string& bytes, bool timeoutAtEnd) {
  pc::host::KeyDecoder decoder(terminal);
  std::vector<uint8_t> codes;
  for (char b : bytes) decoder.Feed(static_cast<uint8_t>(b), codes);
  if (timeoutAtEnd) decoder.Timeout(codes);
  return codes;
}
}  // namespace

TEST(KeyDecoder, SequencesAsATable) {
  struct Case {
    std::string bytes;
    bool timeoutAtEnd;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"\x1b", true, {27}},                       // a lone Esc, told by the timeout
      {"\x1b", false, {}},                        // not yet
      {"\x1bOP", false, {0, 59}},                 // F1: xterm and most others
      {"\x1b[11~", false, {0, 59}},               // F1: rxvt, VT220 modes
      {"\x1b[[A", false, {0, 59}},                // F1: the Linux console
      {"\x1b[B", false, {0, 80}},                 // cursor down
      {"\x1bOB", false, {0, 80}},                 // cursor down, application mode
      {"\x1b[A\x1b[C\x1bOQ\x1b[21~", false, {}},  // other keys: ignored whole
      {"\x1b[[B\x1b[[E"
       "n",
       false,
       {'n'}},                           // the console's F2, F5: dropped, with nothing left over
      {"\x1b[1~\x1b[11;2~", false, {}},  // Home, Shift-F1: not the plain keys
      {"\x1b"
       "a",
       false,
       {}},  // Alt+a: ignored, as on the PC
      {"\x1bp\x1bP\x1b;\x1b"
       "1",
       false,
       {}},  // Alt+p, Alt+P, Alt+;, Alt+1
      {"\x1b"
       "a"
       "b",
       false,
       {'b'}},              // only the byte right after the Esc is Alt's
      {"\x1b[", true, {}},  // Alt+[ (or a sequence cut short)
      {"\x1bO", true, {}},  // Alt+O
      {"\x1b\x1b", true, {27, 27}},
      {"\x1b\x1bOP", false, {27, 0, 59}},  // Esc, then F1 in the same read
      {"\x1b\r", false, {27, 13}},         // Esc and a control key: both count
      {"ab;*/+-", false, {'a', 'b', ';', '*', '/', '+', '-'}},
      {"\x1b[1;5B", false, {}},                                            // Ctrl-Down: not the plain cursor key
      {"\x1b[12\x01x", false, {'x'}},                                      // broken: dropped, the key after it counts
      {std::string("\x1b[") + std::string(40, '1') + "~n", false, {'n'}},  // overlong: swallowed whole
      {std::string("\x1b[") + std::string(20, '1') + "B\x1bOP", false, {0, 59}},  // overlong, then F1
      {"\r\x7f", false, {13, 127}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode({}, c.bytes, c.timeoutAtEnd), c.codes) << Printable(c.bytes);
}

TEST(KeyDecoder, EveryKeyOfTheTableDecodesToItsCodes) {
  for (const pc::host::KeyName& key : pc::host::KeyNames())
    for (const char* bytes : key.sequences) {
      if (!bytes) continue;
      const std::vector<uint8_t> codes(key.codes.begin(), key.codes.begin() + key.codeCount);
      EXPECT_EQ(Decode({}, bytes, std::string(bytes) == "\x1b"), codes) << key.name << " " << Printable(bytes);
    }
}

TEST(KeyDecoder, TheTerminfoKeysAddToTheTable) {
  // A made-up terminal: F1 as ESC [ M (the SCO console's), cursor down as a
  // line feed, which must not take Enter's place.
  const Sequences terminal = pc::host::KeyDecoder::TerminfoSequences("\x1b[M", "\n");
  ASSERT_EQ(terminal.size(), 1u);
  struct Case {
    std::string bytes;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"\x1b[M", {0, 59}},
      {"\x1bOP", {0, 59}},  // the table's forms still work
      {"\x1b[B", {0, 80}},
      {"\n", {10}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(terminal, c.bytes, false), c.codes) << Printable(c.bytes);
  EXPECT_EQ(pc::host::KeyDecoder::TerminfoSequences("", "\x1b[B").size(), 1u);
  EXPECT_TRUE(pc::host::KeyDecoder::TerminfoSequences("\x1b", std::string(20, '\x1b')).empty());
}
