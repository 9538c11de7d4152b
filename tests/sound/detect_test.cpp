// Card detection, the FM waits' calibration and the interrupt-line test,
// run against the stand-in PC's card.
#include <gtest/gtest.h>

#include <vector>

#include "pc/private/bus.h"
#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "sound/sound.h"

namespace {

// Calibrated once for the whole suite: without it the FM waits are 65536
// passes, too short on a modern host for the FM chip's 80 us timer.
void CalibrateOnce() {
  static bool done = false;
  if (done) return;
  pc::ConfigureMachine({}, pc::CardSetup{});
  CardBasePort = 0x220;
  CalibrateDelays();
  done = true;
}

struct ScanCase {
  const char* name;
  pc::CardSetup card;
  uint8_t bits;
  uint16_t port;
  std::vector<uint16_t> probed;
  bool calibrated;
};

pc::CardSetup Card(uint16_t port, bool dsp = true, bool fm = true, bool echoes = false, bool badComplement = false) {
  pc::CardSetup c;
  c.port = port;
  c.dsp = dsp;
  c.fm = fm;
  c.echoes = echoes;
  c.badComplement = badComplement;
  return c;
}

pc::CardSetup NoCard() {
  pc::CardSetup c;
  c.present = false;
  return c;
}

TEST(DetectCard, ScanOrderAndResults) {
  CalibrateOnce();
  const std::vector<ScanCase> cases = {
      {"no card", NoCard(), 0, 0x210, {0x220, 0x230, 0x240, 0x250, 0x260, 0x210}, false},
      {"card at 220h", Card(0x220), 6, 0x220, {0x220}, true},
      {"card at 240h", Card(0x240), 6, 0x240, {0x220, 0x230, 0x240}, true},
      {"card at 210h", Card(0x210), 6, 0x210, {0x220, 0x230, 0x240, 0x250, 0x260, 0x210}, true},
      {"FM chip only", Card(0x230, false), 2, 0x230, {0x220, 0x230}, false},
      {"DSP without FM chip", Card(0x220, true, false), 4, 0x220, {0x220}, true},
      {"echo, no FM chip", Card(0x250, false, false, true), 1, 0x250, {0x220, 0x230, 0x240, 0x250}, false},
      {"echo with FM chip", Card(0x220, true, true, true), 3, 0x220, {0x220}, false},
      {"E0h answered wrongly", Card(0x220, true, true, false, true), 2, 0x220, {0x220}, false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ConfigureMachine({}, c.card);
    std::vector<uint16_t> probed;
    bool timerTouched = false;
    // Every probe starts with the echo test's C6h to base + 6.
    pc::ObservePorts([&](uint16_t port, uint8_t value, bool out) {
      if (out && value == 0xC6 && (port & 0x0F) == 6) probed.push_back(port - 6);
      if (out && port == 0x43) timerTouched = true;
    });
    const uint8_t bits = DetectCard();
    pc::ObservePorts({});
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(CardBasePort, c.port);
    EXPECT_EQ(probed, c.probed);
    EXPECT_EQ(timerTouched, c.calibrated);
  }
}

TEST(DetectCard, FmStatusComparesTopThreeBitsOnly) {
  pc::ConfigureMachine({}, pc::CardSetup{});
  CardBasePort = 0x220;
  // The chip's idle status is 06h: it counts as 00h.
  WriteFm(0x04, 0x60);
  WriteFm(0x04, 0x80);
  EXPECT_EQ(pc::PortIn(0x228) & 0x1F, 0x06);
  EXPECT_TRUE(WaitFmStatus(0x00));
  EXPECT_TRUE(WaitFmStatus(0x1F));
  EXPECT_FALSE(WaitFmStatus(0xC0));
}

TEST(DetectCard, DspAccessFailsWithinItsBounds) {
  pc::ConfigureMachine({}, NoCard());
  CardBasePort = 0x220;
  int reads = 0;
  pc::ObservePorts([&](uint16_t, uint8_t, bool out) { reads += !out; });
  // With nothing there, the write status reads FFh (busy) every time.
  EXPECT_FALSE(WriteDsp(0xE0));
  pc::ObservePorts({});
  EXPECT_EQ(reads, 512);
  EXPECT_FALSE(ResetDsp());
}

TEST(CalibrateDelays, LeavesTimerAtFFFFhAndMaskAndVectorAsTheyWere) {
  pc::ConfigureMachine({}, pc::CardSetup{});
  CardBasePort = 0x220;
  pc::PortOut(0x21, 0x9A);
  const Handler before = GetVector(8);
  CalibrateDelays();
  EXPECT_EQ(pc::TimerDivisor(), 0xFFFFu);
  EXPECT_EQ(pc::PortIn(0x21), 0x9A);
  EXPECT_EQ(GetVector(8), before);
  EXPECT_TRUE(pc::InterruptsEnabled());
  EXPECT_GT(FmShortDelay, 0u);
  EXPECT_EQ(FmLongDelay, 7 * FmShortDelay);
}

void Marker0A() {}
void Marker0B() {}
void Marker0D() {}
void Marker0F() {}

TEST(TestInterruptLine, FindsTheLineAndPutsBackMaskAndVectors) {
  struct Case {
    int irq;
    uint16_t expected;
  };
  for (const Case c : {Case{2, 2}, Case{3, 3}, Case{5, 5}, Case{7, 7}, Case{10, 0}, Case{4, 0}}) {
    SCOPED_TRACE(c.irq);
    pc::CardSetup card;
    card.irq = c.irq;
    pc::ConfigureMachine({}, card);
    CardBasePort = 0x220;
    // Lines 2, 3, 5 and 7 all masked before; 0, 1, 4 and 6 a mixture.
    pc::PortOut(0x21, 0xBE);
    SetVector(0x0A, &Marker0A);
    SetVector(0x0B, &Marker0B);
    SetVector(0x0D, &Marker0D);
    SetVector(0x0F, &Marker0F);
    uint8_t maskDuringTest = 0;
    pc::ObservePorts([&](uint16_t port, uint8_t value, bool out) {
      if (out && port == 0x21 && !maskDuringTest) maskDuringTest = value;
    });
    EXPECT_EQ(TestInterruptLine(), c.expected);
    pc::ObservePorts({});
    EXPECT_EQ(CardIrq.load(), c.expected);
    EXPECT_EQ(maskDuringTest, 0xBE & 0x53);
    EXPECT_EQ(pc::PortIn(0x21), 0xBE);
    EXPECT_EQ(GetVector(0x0A), &Marker0A);
    EXPECT_EQ(GetVector(0x0B), &Marker0B);
    EXPECT_EQ(GetVector(0x0D), &Marker0D);
    EXPECT_EQ(GetVector(0x0F), &Marker0F);
    EXPECT_TRUE(pc::InterruptsEnabled());
  }
}

TEST(TestInterruptLine, ACardThatRaisesNothingGivesZero) {
  pc::CardSetup card;
  card.raisesIrq = false;
  pc::ConfigureMachine({}, card);
  CardBasePort = 0x220;
  EXPECT_EQ(TestInterruptLine(), 0);
}

}  // namespace
