// The stand-in bus: delivery rules of the interrupt controller and the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>

#include "pc/ports.h"
#include "pc/private/bus.h"
#include "pc/private/machine.h"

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
    pc::ConfigureMachine({});  // the controller and the timer bound to the bus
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

// The tests' machine runs on virtual time, where the timer ticks by the
// passes of waiting loops (kSpinPassMicros each) instead of a host thread.
TEST_F(Bus, TimerTicksAtTheProgrammedRateInMachineTime) {
  static_assert(10000 % pc::kSpinPassMicros == 0);
  constexpr int kPassesIn10ms = 10000 / pc::kSpinPassMicros;
  pc::PortOut(0x21, 0xFE);
  pc::PortOut(0x43, 0x36);
  pc::PortOut(0x40, 0x9C);  // 11932: 100 Hz, a tick every 10000.02 us
  pc::PortOut(0x40, 0x2E);
  EXPECT_EQ(pc::TimerDivisor(), 11932u);
  pc::WriteVector(0x08, &CountingHandler);
  const uint64_t start = pc::MachineMicros();
  for (int i = 0; i < kPassesIn10ms; ++i) pc::SpinPause();
  EXPECT_EQ(pc::MachineMicros() - start, 10000u);  // a pass costs its fixed time
  EXPECT_EQ(taken, 0);
  for (int i = 0; i < 4 * kPassesIn10ms + 1; ++i) pc::SpinPause();  // ticks on the passes past 10000, ..., 50000
  EXPECT_EQ(taken, 5);
  // Back on the BIOS handler the timer reaches no handler of ours.
  pc::WriteVector(0x08, &pc::BiosDefaultHandler);
  for (int i = 0; i < 5 * kPassesIn10ms; ++i) pc::SpinPause();
  EXPECT_EQ(taken, 5);
}

// In real time (the audio device) the ticks come from the timer's own thread,
// at the programmed rate by the host's clock.
TEST_F(Bus, TimerTicksInRealTimeFromItsOwnThread) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound from a test
  pc::MachineConfig config;
  config.output = "device";
  pc::ConfigureMachine(config);
  pc::WriteVector(0x08, &CountingHandler);
  pc::PortOut(pc::ports::kPicMask, 0xFE);
  pc::PortOut(pc::ports::kTimerControl, 0x36);
  pc::PortOut(pc::ports::kTimer0, 0x9C);  // 11932: 100 Hz
  pc::PortOut(pc::ports::kTimer0, 0x2E);
  const auto start = std::chrono::steady_clock::now();
  while (taken < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) pc::Halt();
  EXPECT_GE(taken, 5);
  pc::WriteVector(0x08, &pc::BiosDefaultHandler);
  pc::FinishOutput();
  pc::ConfigureMachine({});
}

}  // namespace
