// The stand-in voice driver: its function table and its walk through blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"

namespace {

uint16_t Call(uint16_t f, uint16_t ax = 0, void* p = nullptr) { return pc::VoiceDriverCall(f, ax, p); }

class Voice : public ::testing::Test {
 protected:
  void SetUp() override { pc::ConfigureMachine({}); }
  void Init() {
    Call(1, 0x220);
    Call(2, 5);
    Call(3);
    ASSERT_EQ(Call(5, 0, &status), 0);
  }
  std::atomic<uint16_t> status{0x1234};
};

TEST_F(Voice, FunctionResults) {
  struct Case {
    uint16_t function, ax, result;
  };
  const Case settings[] = {
      {1, 0x210, 0}, {1, 0x260, 0}, {1, 0x200, 0xFFFF}, {1, 0x225, 0xFFFF}, {1, 0x270, 0xFFFF}, {2, 2, 0},
      {2, 3, 0},     {2, 5, 0},     {2, 7, 0},          {2, 4, 0xFFFF},     {2, 10, 0xFFFF},
  };
  for (const Case& c : settings) EXPECT_EQ(Call(c.function, c.ax), c.result) << c.function << " " << c.ax;
  // Not initialised: 5 refuses, and leaves the word alone.
  EXPECT_EQ(Call(5, 0, &status), 0xFFFF);
  EXPECT_EQ(status.load(), 0x1234);
  // Nothing running.
  EXPECT_EQ(Call(10), 1);
  EXPECT_EQ(Call(11), 1);
  EXPECT_EQ(Call(8), 1);
  EXPECT_EQ(Call(9), 0);
  EXPECT_EQ(Call(4, 1), 0);
}

TEST_F(Voice, InitialisationFailsUnlessPortAndLineAreTheCards) {
  struct Case {
    uint16_t port, irq;
    bool ok;
  };
  for (const Case c : {Case{0x220, 5, true}, Case{0x240, 5, false}, Case{0x220, 7, false}, Case{0x220, 10, false}}) {
    SCOPED_TRACE(c.port * 100 + c.irq);
    pc::ConfigureMachine({});
    Call(1, c.port);
    Call(2, c.irq);
    Call(3);
    status = 0x1234;
    EXPECT_EQ(Call(5, 0, &status) == 0, c.ok);
    EXPECT_EQ(status.load(), c.ok ? 0 : 0x1234);
  }
}

// type 6 (twice), type 1 at TC 9Ch with 3 samples, marker 7, type 7, type 1
// with 2 samples, type 0.
std::vector<uint8_t> Blocks() {
  return {6, 2, 0, 0, 1,    0,                                // repeat start, count 1: played twice
          1, 5, 0, 0, 0x9C, 0, 10, 11, 12, 4, 2, 0, 0, 7, 0,  // marker 7
          7, 0, 0, 0,                                         // repeat end
          1, 4, 0, 0, 0x9C, 0, 20, 21, 0};
}

TEST_F(Voice, WalksBlocksAndStoresMarkers) {
  Init();
  std::vector<uint8_t> blocks = Blocks();
  Call(4, 1);
  EXPECT_EQ(Call(6, 0, blocks.data()), 0);
  EXPECT_EQ(status.load(), 0xFFFF);
  EXPECT_EQ(Call(6, 0, blocks.data()), 1);  // already running
  pc::Halt();                               // up to the first marker
  EXPECT_EQ(status.load(), 7);
  EXPECT_EQ(pc::CapturedOutput(), (std::vector<uint8_t>{10, 11, 12}));
  status = 0xFFFF;
  pc::Halt();
  EXPECT_EQ(status.load(), 7);
  pc::Halt();  // to the end of data
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(pc::CapturedOutput(), (std::vector<uint8_t>{10, 11, 12, 10, 11, 12, 20, 21}));
  EXPECT_EQ(pc::CardSamplesPlayed(), 8u);
  EXPECT_EQ(Call(8), 1);  // output has ended by itself
}

TEST_F(Voice, PausedOutputPlaysNothingAndSpeakerOffIsSilence) {
  Init();
  std::vector<uint8_t> blocks = Blocks();
  Call(6, 0, blocks.data());
  EXPECT_EQ(Call(10), 0);
  pc::Halt();
  EXPECT_TRUE(pc::CapturedOutput().empty());
  EXPECT_EQ(Call(11), 0);
  pc::Halt();  // speaker never switched on: the DAC plays the zero line
  EXPECT_EQ(pc::CapturedOutput(), (std::vector<uint8_t>{0x80, 0x80, 0x80}));
  EXPECT_EQ(Call(9), 0);
  EXPECT_EQ(status.load(), 0);
}

TEST_F(Voice, HostileLayoutsEndOutput) {
  Init();
  Call(4, 1);
  // A block whose length runs past the 64 KB segment.
  std::vector<uint8_t> segment(65536, 0);
  segment[0] = 1;
  segment[1] = 0xFF;
  segment[2] = 0xFF;
  segment[3] = 0xFF;
  Call(6, 0, segment.data());
  pc::Halt();
  EXPECT_EQ(status.load(), 0);
  // An endless repeat of nothing.
  std::vector<uint8_t> loop(65536, 0);
  const uint8_t empty[] = {6, 2, 0, 0, 0xFF, 0xFF, 5, 0, 0, 0, 7, 0, 0, 0};
  std::copy(std::begin(empty), std::end(empty), loop.begin());
  status = 0x1234;
  Call(6, 0, loop.data());
  pc::Halt();
  EXPECT_EQ(status.load(), 0);
  EXPECT_TRUE(pc::CapturedOutput().empty());
}

}  // namespace
