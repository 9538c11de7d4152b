// Storing into the play buffer in step with the driver: the first start, the
// waits, noWait, keys in a wait, and the drain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/settings.h"
#include "engine_fixture.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "player/player.h"
#include "screen/keys.h"
#include "sound/sound.h"

using namespace enginetest;

namespace {

constexpr size_t kFirstHalf = kFirstHalfEnd - kFirstHalfStart;     // 32755
constexpr size_t kSecondHalf = kSecondHalfEnd - kSecondHalfStart;  // 32746

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshMachine();
    Install(fixture::Module{});
    buffer = NewPlayBuffer();
    ResetPlayState();
    StartOutput(buffer.data());  // started and paused
  }
  void TearDown() override {
    VoiceStop();
    VoiceTerminate();
  }
  const std::vector<uint8_t>& Played() { return pc::CapturedOutput(); }
  std::vector<uint8_t> buffer;
};

TEST_F(Stream, FirstHalfStartsTheOutputWithoutAWait) {
  for (size_t i = 0; i < kFirstHalf; ++i)
    ASSERT_EQ(StoreSample(buffer.data(), static_cast<uint8_t>(i)), StoreOutcome::Stored);
  EXPECT_EQ(Player.writePos, kSecondHalfStart);
  EXPECT_EQ(Player.awaitingStart, 0);
  EXPECT_TRUE(Played().empty());  // no wait has let the card play
  EXPECT_EQ(StatusWord.load(), 0xFFFF);

  // The second half full: a wait for 1, then FFFFh.
  for (size_t i = 0; i < kSecondHalf; ++i) ASSERT_EQ(StoreSample(buffer.data(), 200), StoreOutcome::Stored);
  EXPECT_EQ(Player.writePos, kFirstHalfStart);
  EXPECT_EQ(StatusWord.load(), 0xFFFF);
  ASSERT_EQ(Played().size(), kFirstHalf);  // the output had been resumed
  EXPECT_EQ(Played()[1000], static_cast<uint8_t>(1000));

  // The first half again: now a wait for 2.
  for (size_t i = 0; i < kFirstHalf; ++i) StoreSample(buffer.data(), 100);
  EXPECT_EQ(Played().size(), kFirstHalf + kSecondHalf);
  EXPECT_EQ(Played().back(), 200);
  EXPECT_EQ(StatusWord.load(), 0xFFFF);
}

TEST_F(Stream, NoWaitNeverWaitsNorResetsTheStatusWord) {
  Player.noWait = 1;
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < kFirstHalf + kSecondHalf; ++i)
      ASSERT_EQ(StoreSample(buffer.data(), 9), StoreOutcome::Stored);
  EXPECT_TRUE(Played().empty());
  StatusWord.store(1);
  for (size_t i = 0; i < kFirstHalf + kSecondHalf; ++i) StoreSample(buffer.data(), 9);
  EXPECT_EQ(StatusWord.load(), 1);
  EXPECT_EQ(Player.writePos, kFirstHalfStart);
}

struct DrainCase {
  const char* name;
  uint16_t writePos;
  uint16_t lastStored;  // where the fill value comes from
};

TEST_F(Stream, DrainFillsWithTheLastSampleOfTheRing) {
  const DrainCase cases[] = {
      {"at 000Ch: the byte at FFF4h", kFirstHalfStart, 0xFFF4},
      {"at 800Bh: the byte at 7FFEh", kSecondHalfStart, 0x7FFE},
      {"in the middle", 0x1234, 0x1233},
      {"in the second half", 0x9000, 0x8FFF},
  };
  for (const DrainCase& c : cases) {
    TearDown();
    SetUp();
    Player.awaitingStart = 0;
    VoiceContinue();
    for (uint32_t i = kFirstHalfStart; i < kSecondHalfEnd; ++i)
      if (i < kFirstHalfEnd || i >= kSecondHalfStart) buffer[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> before = buffer;
    buffer[c.lastStored] = 0x5A;
    Player.writePos = c.writePos;
    Drain(buffer.data());
    EXPECT_EQ(Player.writePos, kSecondHalfEnd) << c.name;
    // What the driver's last pass through the ring plays: the song up to
    // writePos, then the fill value.
    auto heard = [&](uint32_t i) { return i >= c.writePos || i == c.lastStored ? uint8_t{0x5A} : before[i]; };
    std::vector<uint8_t> lastPass;
    for (uint32_t i = kFirstHalfStart; i < kFirstHalfEnd; ++i) lastPass.push_back(heard(i));
    for (uint32_t i = kSecondHalfStart; i < kSecondHalfEnd; ++i) lastPass.push_back(heard(i));
    ASSERT_GE(Played().size(), lastPass.size());
    EXPECT_TRUE(std::equal(lastPass.begin(), lastPass.end(), Played().end() - lastPass.size())) << c.name;
    EXPECT_EQ(StatusWord.load(), 2) << c.name;
    // Once the driver has left it, the first half holds the fill value too,
    // so a device that plays on past the last marker repeats the fill, not
    // the old music; the headers are untouched.
    for (uint32_t i = 0; i < buffer.size(); ++i) {
      const bool first = i >= kFirstHalfStart && i < kFirstHalfEnd;
      const bool second = i >= kSecondHalfStart && i < kSecondHalfEnd;
      if (first || (second && i >= c.writePos)) {
        ASSERT_EQ(buffer[i], 0x5A) << c.name << " at " << i;
      } else if (i != c.lastStored) {
        ASSERT_EQ(buffer[i], before[i]) << c.name << " at " << i;
      }
    }
  }
}

// A status word left stale (noWait, or a key that ended a wait) says nothing
// about where the driver is: the drain then leaves the first half alone.
TEST_F(Stream, DrainKeepsTheFirstHalfWhenTheStatusIsStale) {
  Player.awaitingStart = 0;
  VoiceContinue();
  for (uint32_t i = kFirstHalfStart; i < kFirstHalfEnd; ++i) buffer[i] = 77;
  StatusWord.store(1);
  Player.writePos = 0x9000;
  Drain(buffer.data());
  EXPECT_TRUE(
      std::all_of(buffer.begin() + kFirstHalfStart, buffer.begin() + kFirstHalfEnd, [](uint8_t b) { return b == 77; }));
}

TEST_F(Stream, DrainBeforeTheFirstStartResumesTheOutput) {
  ASSERT_EQ(Player.awaitingStart, 1);
  buffer[0x0100] = 33;
  Player.writePos = 0x0101;
  Drain(buffer.data());
  // One pass of the ring: the first half, then the second, nothing more.
  ASSERT_EQ(Played().size(), kFirstHalf + kSecondHalf);
  EXPECT_EQ(Played()[0x0100 - kFirstHalfStart], 33);
  EXPECT_TRUE(
      std::all_of(Played().begin() + (0x0101 - kFirstHalfStart), Played().end(), [](uint8_t b) { return b == 33; }));
}

// Keys come from the stand-in's keyboard script.

TEST(StreamKeys, AKeyInAWaitActsAndTheRowStartsAgain) {
  fixture::Module m;
  m.samples = {ConstantLoop(30, 5000)};
  m.At(0, 0, 0) = {1, 428, 0, 0};
  pc::MachineConfig config;
  config.keys = "0:x";  // waiting from the start; "x" does nothing itself
  pc::ConfigureMachine(config);
  ScreenOn = 0;
  PalMode = 0;
  SamplingRate = 15000;
  Install(m);
  std::vector<uint8_t> buffer = NewPlayBuffer();
  ResetPlayState();
  StartOutput(buffer.data());
  VoiceContinue();
  // Mid-row, mid-note, one sample before the end of the first half.
  Player.awaitingStart = 0;
  Player.orderPos = 0;
  Player.row = 0;
  Player.pattern = 0;
  Player.rowSampleCount = 500;
  Player.tickSampleCount = 1;
  Player.writePos = kFirstHalfEnd - 1;
  Channels[0].sampleIndex = 0;
  Channels[0].posInt = 300;
  Channels[0].stepInt = 1;
  ASSERT_EQ(RunMainLoop(buffer.data(), 1), LoopEnd::PassLimit);
  EXPECT_LE(Channels[0].posInt, 1);                  // the row's note started again
  EXPECT_EQ(Player.writePos, kSecondHalfStart + 1);  // and the next half is filled at once
  EXPECT_EQ(Player.rowSampleCount, 501);
  EXPECT_EQ(Player.row, 0);
  EXPECT_EQ(StatusWord.load(), 0xFFFF);  // not reset
  // The wait made no halt: the card played only what the key polls' time
  // on the machine clock let it, a sample or two, not on to a marker.
  EXPECT_LT(pc::CapturedOutput().size(), 8u);
  VoiceStop();
  VoiceTerminate();
}

TEST(StreamKeys, NoWaitFromTheKeyAndEscape) {
  fixture::Module m;
  m.samples = {ConstantLoop(30, 5000)};
  m.At(0, 0, 0) = {1, 428, 0xB, 0x00};  // plays until stopped
  pc::MachineConfig config;
  config.keys = "0:n";
  config.passes = 0;  // forever, as the device plays
  pc::ConfigureMachine(config);
  ScreenOn = 0;
  SamplingRate = 15000;
  Install(m);
  std::vector<uint8_t> buffer = NewPlayBuffer();
  ResetPlayState();
  StartOutput(buffer.data());
  ASSERT_EQ(RunMainLoop(buffer.data(), 200000), LoopEnd::PassLimit);
  EXPECT_EQ(Player.noWait, 1);
  VoiceStop();
  VoiceTerminate();

  config.keys = "0:Esc";
  pc::ConfigureMachine(config);
  uint8_t result = 9;
  Render(m, &result);
  EXPECT_EQ(result, 0);
}

// A player that never waits still lets the card play, by the machine clock
// its key polls move: a render in no-wait mode ends (a scripted key far into
// the card's output arrives) and gives the same bytes every run.
TEST(StreamKeys, NoWaitRenderEndsWithTheSameBytesEveryRun) {
  fixture::Module m;
  m.samples = {ConstantLoop(30, 5000)};
  m.At(0, 0, 0) = {1, 428, 0xB, 0x00};  // jumps back for ever
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    pc::MachineConfig config;
    config.keys = "0:n,100000:Esc";  // 100000 samples: about 3000 halves of polls
    config.passes = 0;               // forever, as the device plays
    pc::ConfigureMachine(config);
    ScreenOn = 0;
    SamplingRate = 15000;
    uint8_t result = 9;
    Render(m, &result);
    EXPECT_EQ(result, 0);
    EXPECT_GE(pc::CapturedOutput().size(), 100000u);
    if (run == 0)
      first = pc::CapturedOutput();
    else
      EXPECT_EQ(pc::CapturedOutput(), first);
  }
}

}  // namespace
