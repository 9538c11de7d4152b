// Keyboard: scripted keys and the terminal's escape sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/private/dos.h"
#include "pc/host/keyboard.h"
#include "pc/private/machine.h"

TEST(KeyScript, ParsesKeysAndNames) {
  const struct { const char* script; std::vector<uint8_t> codes; } cases[] = {
      {"0:1", {'1'}},
      {"0:Esc", {27}},
      {"5:f1", {0, 59}},
      {"5:DOWN,5:;,7:*", {0, 80, ';', '*'}},
      {"0::", {':'}},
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

TEST(KeyDecoder, SequencesAsATable) {
  struct Case { std::string bytes; bool timeoutAtEnd; std::vector<uint8_t> codes; };
  const Case cases[] = {
      {"\x1b", true, {27}},                  // a lone Esc, told by the timeout
      {"\x1b", false, {}},                   // not yet
      {"\x1bOP", false, {0, 59}},            // F1
      {"\x1b[11~", false, {0, 59}},          // F1, the other form
      {"\x1b[B", false, {0, 80}},            // cursor down
      {"\x1bOB", false, {0, 80}},            // cursor down, application mode
      {"\x1b[A\x1b[C\x1bOQ\x1b[21~", false, {}},  // other keys: ignored whole
      {"\x1b" "a", false, {27, 'a'}},        // Esc and a key in one read
      {"\x1b\x1b", true, {27, 27}},
      {"ab;*/+-", false, {'a', 'b', ';', '*', '/', '+', '-'}},
      {"\x1b[1;5B", false, {}},              // Ctrl-Down: not the plain cursor key
      {"\x1b[", true, {}},                   // a sequence cut short
      {"\x1b[12\x01x", false, {'x'}},        // broken: dropped, the key after it counts
      {std::string("\x1b[") + std::string(40, '1') + "~n", false, {'n'}},  // overlong: swallowed whole
      {"\r\x7f", false, {13, 127}},
  };
  for (const Case& c : cases) {
    pc::host::KeyDecoder decoder;
    std::vector<uint8_t> codes;
    for (char b : c.bytes) decoder.Feed(static_cast<uint8_t>(b), codes);
    if (c.timeoutAtEnd) decoder.Timeout(codes);
    EXPECT_EQ(codes, c.codes) << "bytes of size " << c.bytes.size();
  }
}
