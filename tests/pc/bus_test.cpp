// The stand-in bus: delivery rules of the interrupt controller and the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pc/bus.h"
#include "pc/machine.h"

namespace {

std::atomic<int> taken{0};
void CountingHandler() {
  taken.fetch_add(1);
  pc::PortOut(0x20, 0x20);
}
void ForgetfulHandler() { taken.fetch_add(1); }  // never acknowledges

class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::ResetBus();
    taken = 0;
    pc::WriteVector(0x0D, &CountingHandler);
  }
  void TearDown() override { pc::ResetBus(); }
};

TEST_F(Bus, PowerOnState) {
  pc::ResetBus();
  EXPECT_EQ(pc::PortIn(0x21), 0xB8);
  EXPECT_TRUE(pc::InterruptsEnabled());
  EXPECT_EQ(pc::TimerDivisor(), 0u);
  for (uint8_t v = 8; v < 16; ++v) EXPECT_EQ(pc::ReadVector(v), &pc::BiosDefaultHandler) << int(v);
  EXPECT_EQ(pc::PortIn(0x3F0), 0xFF);  // nothing there
}

TEST_F(Bus, ALineIsTakenAtOnceOnlyWhenEnabledAndUnmasked) {
  pc::PortOut(0x21, 0xB8 & ~0x20);
  pc::RaiseLine(5);
  EXPECT_EQ(taken, 1);

  // Masked: latched, and taken when the mask lets it through.
  pc::PortOut(0x21, 0xFF);
  pc::RaiseLine(5);
  EXPECT_EQ(taken, 1);
  pc::PortOut(0x21, 0x00);
  EXPECT_EQ(taken, 2);

  // Interrupts off: taken at STI.
  pc::DisableInterrupts();
  pc::RaiseLine(5);
  EXPECT_EQ(taken, 2);
  pc::EnableInterrupts();
  EXPECT_EQ(taken, 3);

  pc::RaiseLine(10);  // no second controller
  EXPECT_EQ(taken, 3);
}

TEST_F(Bus, ALineInServiceWaitsForItsEndOfInterrupt) {
  pc::WriteVector(0x0D, &ForgetfulHandler);
  pc::PortOut(0x21, 0x00);
  pc::RaiseLine(5);
  pc::RaiseLine(5);
  EXPECT_EQ(taken, 1);
  pc::PortOut(0x20, 0x20);
  EXPECT_EQ(taken, 2);
}

TEST_F(Bus, TimerTicksAtTheProgrammedRateOnItsOwnThread) {
  pc::PortOut(0x21, 0xFE);
  pc::PortOut(0x43, 0x36);
  pc::PortOut(0x40, 0x9C);  // 11932: 100 Hz
  pc::PortOut(0x40, 0x2E);
  EXPECT_EQ(pc::TimerDivisor(), 11932u);
  pc::WriteVector(0x08, &CountingHandler);
  const auto start = std::chrono::steady_clock::now();
  while (taken < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pc::WriteVector(0x08, &pc::BiosDefaultHandler);
  EXPECT_GE(taken, 5);
  EXPECT_GT(seconds, 0.035);  // five ticks at 100 Hz cannot come in much under 40 ms
  // Back on the BIOS handler the tick thread stops: no more counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int after = taken;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken, after);
}

}  // namespace
