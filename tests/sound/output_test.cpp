// The play buffer's blocks, the time constant, the output start-up with its
// failures, and the marker protocol with a producer standing in for the
// player.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "app/settings.h"
#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"
#include "sound/sound.h"
#include "support/module_builder.h"
#include "support/run_program.h"

namespace {

struct HeaderByte {
  uint16_t offset;
  uint8_t value;
};

// The 35 bytes around the samples, with TC BEh (15000 Hz).
const std::vector<HeaderByte> kLayout = {
    {0x0000, 0x06}, {0x0001, 0x02}, {0x0002, 0x00}, {0x0003, 0x00}, {0x0004, 0xFF}, {0x0005, 0xFF}, {0x0006, 0x01},
    {0x0007, 0xF5}, {0x0008, 0x7F}, {0x0009, 0x00}, {0x000A, 0xBE}, {0x000B, 0x00}, {0x7FFF, 0x04}, {0x8000, 0x02},
    {0x8001, 0x00}, {0x8002, 0x00}, {0x8003, 0x01}, {0x8004, 0x00}, {0x8005, 0x01}, {0x8006, 0xEC}, {0x8007, 0x7F},
    {0x8008, 0x00}, {0x8009, 0xBE}, {0x800A, 0x00}, {0xFFF5, 0x04}, {0xFFF6, 0x02}, {0xFFF7, 0x00}, {0xFFF8, 0x00},
    {0xFFF9, 0x02}, {0xFFFA, 0x00}, {0xFFFB, 0x07}, {0xFFFC, 0x00}, {0xFFFD, 0x00}, {0xFFFE, 0x00}, {0xFFFF, 0x00},
};

bool IsHeader(uint32_t offset) {
  return offset < kFirstHalfStart || (offset >= kFirstHalfEnd && offset < kSecondHalfStart) || offset >= kSecondHalfEnd;
}

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenOn = 0;
    SamplingRate = 15000;
    pc::ConfigureMachine({});
    buffer.assign(kPlayBufferSize, 0x5A);
  }
  std::vector<uint8_t> buffer;
};

TEST_F(Output, StartOutputWritesTheHeaderBytesOnly) {
  StartOutput(buffer.data());
  ASSERT_EQ(kLayout.size(), 35u);
  for (const HeaderByte& h : kLayout) EXPECT_EQ(buffer[h.offset], h.value) << std::hex << h.offset;
  for (uint32_t i = 0; i < kPlayBufferSize; ++i)
    if (!IsHeader(i)) {
      ASSERT_EQ(buffer[i], 0x5A) << std::hex << i;
    }
  EXPECT_EQ(StatusWord.load(), 0xFFFF);
  EXPECT_EQ(CardBasePort, 0x220);
  EXPECT_EQ(CardIrq.load(), 5);
  VoiceStop();
  VoiceTerminate();
}

TEST_F(Output, TimeConstantTable) {
  struct Case {
    uint16_t rate;
    uint8_t tc;
  };
  for (const Case c : {Case{4000, 0x06}, Case{15000, 0xBE}, Case{22000, 0xD3}, Case{8000, 0x83}, Case{20000, 0xCE}})
    EXPECT_EQ(TimeConstant(c.rate), c.tc) << c.rate;
}

TEST_F(Output, RateChangeRewritesBothTimeConstantsAndTheNextHalfPlaysIt) {
  StartOutput(buffer.data());
  SamplingRate = 22000;
  WriteTimeConstants(buffer.data());
  EXPECT_EQ(buffer[0x000A], 0xD3);
  EXPECT_EQ(buffer[0x8009], 0xD3);
  for (uint32_t i = 0; i < kPlayBufferSize; ++i)
    if (i != 0x000A && i != 0x8009 && !IsHeader(i)) {
      ASSERT_EQ(buffer[i], 0x5A);
    }
  VoiceStop();
  VoiceTerminate();
}

TEST_F(Output, FailuresEndWithStatusTwoAndSpeakOnlyWithTheScreenOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    pc::CardSetup card;
    const char* message;
  };
  pc::CardSetup none;
  none.present = false;
  pc::CardSetup line10;
  line10.irq = 10;
  pc::CardSetup dma3;
  dma3.dma = 3;
  const std::vector<Case> cases = {
      {"no card", none, "SoundBlaster card required\\.\r\n\r\n"},
      {"line 10", line10, "Error on INTERRUPT SoundBlaster initialize\\.\r\n\r\n"},
      {"DMA 3", dma3, "Error on SoundBlaster initialize \\(try loading again\\)\\.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenOn = 1;
    EXPECT_EXIT((pc::ConfigureMachine({}, c.card), StartOutput(buffer.data())), ::testing::ExitedWithCode(2),
                std::string("^") + c.message + "$");
    ScreenOn = 0;
    EXPECT_EXIT((pc::ConfigureMachine({}, c.card), StartOutput(buffer.data())), ::testing::ExitedWithCode(2), "^$");
  }
}

// The player's side of the protocol, as simply as it can be written: fill a
// half with one value, wait for the marker that frees the other, reset it.
void Fill(std::vector<uint8_t>& buffer, bool first, uint8_t value) {
  const uint16_t from = first ? kFirstHalfStart : kSecondHalfStart;
  const uint16_t to = first ? kFirstHalfEnd : kSecondHalfEnd;
  std::fill(buffer.begin() + from, buffer.begin() + to, value);
}

void WaitFor(uint16_t value) {
  while (StatusWord.load() != value) pc::Halt();
  StatusWord.store(0xFFFF);
}

TEST_F(Output, MarkerProtocolPlaysEveryHalfOnceInOrder) {
  StartOutput(buffer.data());
  Fill(buffer, true, 1);
  EXPECT_EQ(VoiceContinue(), 0);
  Fill(buffer, false, 2);
  WaitFor(1);  // first half played: it may be refilled
  Fill(buffer, true, 3);
  WaitFor(2);
  Fill(buffer, false, 4);
  WaitFor(1);
  WaitFor(2);  // the drain: the rest has been played
  EXPECT_EQ(VoiceStop(), 0);
  EXPECT_EQ(StatusWord.load(), 0);
  EXPECT_EQ(VoiceTerminate(), 0);

  const std::vector<uint8_t>& played = pc::CapturedOutput();
  const size_t a = kFirstHalfEnd - kFirstHalfStart, b = kSecondHalfEnd - kSecondHalfStart;
  ASSERT_EQ(played.size(), 2 * (a + b));
  const std::vector<std::pair<size_t, uint8_t>> runs = {{a, 1}, {b, 2}, {a, 3}, {b, 4}};
  size_t at = 0;
  for (auto [length, value] : runs) {
    for (size_t i = 0; i < length; ++i) ASSERT_EQ(played[at + i], value) << at + i;
    at += length;
  }
  EXPECT_EQ(pc::CardSamplesPlayed(), played.size());
}

TEST_F(Output, HearingTimeGoesRoundTheRingFromTheDac) {
  StartOutput(buffer.data());
  EXPECT_EQ(pc::CardHearingTimeOf(kFirstHalfStart), 0u);
  EXPECT_EQ(pc::CardHearingTimeOf(kSecondHalfStart), 32755u);
  VoiceContinue();
  WaitFor(1);  // the DAC stands at the start of the second half
  EXPECT_EQ(pc::CardHearingTimeOf(kSecondHalfStart), 32755u);
  EXPECT_EQ(pc::CardHearingTimeOf(kSecondHalfStart + 10), 32765u);
  EXPECT_EQ(pc::CardHearingTimeOf(kFirstHalfStart), 32755u + 32746u);
  VoiceStop();
  VoiceTerminate();
}

// The program itself, for the failures the host settings lead to.
class ProgramOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fixture::TempDir();
    fixture::Module m;
    m.samples = {fixture::SquareSample("square", 64)};
    m.patterns.resize(1);
    m.At(0, 0, 0) = {1, 428, 0, 0};
    m.WriteTo(dir + "/SONG.MOD");
  }
  fixture::RunResult Run(std::map<std::string, std::string> env, std::vector<std::string> args) {
    env.emplace("QUAVERMILL_OUTPUT", "null");
    env.emplace("BLASTER", "");
    env.emplace("QUAVERMILL_CARD", "");
    env.emplace("TERM", "dumb");
    return fixture::Run(QUAVMILL_BINARY, args, env, dir, 60);
  }
  std::string dir;
};

TEST_F(ProgramOutput, EachStartUpFailureIsReachedByItsSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{{"QUAVERMILL_CARD", "none"}}, "SoundBlaster card required.\r\n\r\n"},
      {{{"BLASTER", "A220 I10"}}, "Error on INTERRUPT SoundBlaster initialize.\r\n\r\n"},
      {{{"BLASTER", "A220 I5 D3"}}, "Error on SoundBlaster initialize (try loading again).\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fixture::RunResult r = Run(c.env, {"SONG"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    r = Run(c.env, {"/NOSCREEN", "SONG"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ProgramOutput, WavIsWholeAfterEsc) {
  const std::string wav = dir + "/song.wav";
  fixture::RunResult r =
      Run({{"QUAVERMILL_OUTPUT", "wav:" + wav}, {"QUAVERMILL_KEYS", "40000:Esc"}}, {"/NOSCREEN", "SONG"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream f(wav, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GE(bytes.size(), 44u);
  auto le32 = [&](size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
  };
  EXPECT_EQ(le32(40) + 44u + (le32(40) & 1), bytes.size());
  EXPECT_EQ(le32(4) + 8u, bytes.size());
  EXPECT_EQ(le32(24), 15152u);
  EXPECT_GE(le32(40), 32755u);  // at least the first half was heard before the key
}

TEST_F(ProgramOutput, BadHostSettingsAreOneLineAndStatusOne) {
  const std::vector<std::map<std::string, std::string>> cases = {
      {{"BLASTER", "A999 I5"}},
      {{"BLASTER", "A220 Ixyz"}},
      {{"BLASTER", "A" + std::string(5000, '2')}},
      {{"BLASTER", "A220 I5 D9"}},
      {{"QUAVERMILL_OUTPUT", "speakers"}},
      {{"QUAVERMILL_OUTPUT", "wav:"}},
      {{"QUAVERMILL_OUTPUT", "wav:/nonexistent-dir/x.wav"}},
      {{"QUAVERMILL_OUTPUT", std::string("raw:\x1b[2J") + "/no/such"}},
      {{"QUAVERMILL_CARD", "maybe"}},
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second.substr(0, 40));
    const fixture::RunResult r = Run(env, {"/NOSCREEN", "SONG"});
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_LT(r.err.size(), 200u);
  }
}

}  // namespace
