// The stand-in card at the port level, and the BLASTER setting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pc/private/bus.h"
#include "pc/private/card.h"
#include "pc/private/machine.h"

namespace {

std::atomic<int> irqs{0};
void CardLineHandler() {
  irqs.fetch_add(1);
  pc::PortIn(0x22E);
  pc::PortOut(0x20, 0x20);
}

class Card : public ::testing::Test {
 protected:
  void SetUp() override { pc::ConfigureMachine({}, pc::CardSetup{}); }
  uint8_t ReadData() { return pc::PortIn(0x22A); }
};

TEST_F(Card, ResetHandshakeAndComplement) {
  EXPECT_EQ(pc::PortIn(0x22E) & 0x80, 0);  // nothing waiting
  pc::PortOut(0x226, 1);
  pc::PortOut(0x226, 0);
  EXPECT_EQ(pc::PortIn(0x22E) & 0x80, 0x80);
  EXPECT_EQ(ReadData(), 0xAA);
  EXPECT_EQ(pc::PortIn(0x22C) & 0x80, 0);  // ready for a command
  pc::PortOut(0x22C, 0xE0);
  pc::PortOut(0x22C, 0xC6);
  EXPECT_EQ(ReadData(), 0x39);
  // The echo test's writes do not echo on a real card.
  pc::PortOut(0x226, 0xC6);
  pc::PortOut(0x22A, 0x00);
  EXPECT_NE(ReadData(), 0xC6);
}

TEST_F(Card, CommandF2hRaisesTheLineAndBase0EhAcknowledges) {
  pc::WriteVector(0x0D, &CardLineHandler);
  pc::PortOut(0x21, 0x98);
  irqs = 0;
  pc::PortOut(0x22C, 0xF2);
  EXPECT_EQ(irqs, 1);  // taken before the write returned
  pc::PortOut(0x22C, 0xF2);
  EXPECT_EQ(irqs, 2);
}

TEST_F(Card, FmTimerOneRunsOnMachineTime) {
  auto wait = [](int micros) { pc::AdvanceMachineClock(static_cast<uint64_t>(micros)); };
  auto fm = [](uint8_t reg, uint8_t value) {
    pc::PortOut(0x228, reg);
    pc::PortOut(0x229, value);
  };
  fm(0x04, 0x60);
  fm(0x04, 0x80);
  EXPECT_EQ(pc::PortIn(0x228) & 0xE0, 0x00);
  fm(0x02, 0xFF);
  fm(0x04, 0x21);
  wait(79);
  EXPECT_EQ(pc::PortIn(0x228) & 0xE0, 0x00);
  wait(2);
  EXPECT_EQ(pc::PortIn(0x228) & 0xE0, 0xC0);
  fm(0x04, 0x60);
  fm(0x04, 0x80);
  EXPECT_EQ(pc::PortIn(0x228) & 0xE0, 0x00);
  // Masked, the timer raises no flag.
  fm(0x04, 0x61);
  wait(200);
  EXPECT_EQ(pc::PortIn(0x228) & 0xE0, 0x00);
}

TEST_F(Card, AbsentCardReadsFFhEverywhere) {
  pc::CardSetup none;
  none.present = false;
  pc::ConfigureMachine({}, none);
  for (uint16_t port = 0x200; port < 0x270; ++port) ASSERT_EQ(pc::PortIn(port), 0xFF) << std::hex << port;
}

TEST(Blaster, Parse) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
    int irq;
    int dma;
  };
  const Case cases[] = {
      {"A220 I5 D1 T3", true, 0x220, 5, 1},
      {"", true, 0x220, 5, 1},
      {"   ", true, 0x220, 5, 1},
      {"a240 i7 d1 h5 p330 t6", true, 0x240, 7, 1},
      {"T3 I10 A210", true, 0x210, 10, 1},
      {"A220\tI2", true, 0x220, 2, 1},
      {"A270 I5", false, 0, 0, 0},
      {"A2z0 I5", false, 0, 0, 0},
      {"A I5", false, 0, 0, 0},
      {"A00000220", false, 0, 0, 0},
      {"A220 I16", false, 0, 0, 0},
      {"A220 I-1", false, 0, 0, 0},
      {"A220 I99999999999999999999", false, 0, 0, 0},
      {"A220 D8", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pc::CardSetup setup;
    std::string error;
    EXPECT_EQ(pc::ParseBlaster(c.text, setup, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(setup.port, c.port);
      EXPECT_EQ(setup.irq, c.irq);
      EXPECT_EQ(setup.dma, c.dma);
    } else {
      EXPECT_EQ(error.rfind("BLASTER: ", 0), 0u) << error;
    }
  }
  pc::CardSetup setup;
  EXPECT_TRUE(pc::ParseBlaster(nullptr, setup, nullptr));
}

}  // namespace
