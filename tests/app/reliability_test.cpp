// Reliability of the whole program: renders that scripted keys must not
// change, hostile host settings, output paths that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
