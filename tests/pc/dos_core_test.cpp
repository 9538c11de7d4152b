// Console, screen clearing, memory blocks and the program's exit.
#include <gtest/gtest.h>

#include <thread>

#include "pc/private/dos.h"
#include "pc/private/vga.h"

namespace {

::testing::Matcher<const std::string&> Exactly(const std::string& text) { return text; }

TEST(Console, ClearScreenFillsBlanksWithAttribute7) {
  uint8_t* video = pc::VideoMemory();
  std::fill(video, video + 8000, 0xAA);
  pc::ClearScreen();
  for (int i = 0; i < 8000; i += 2) {
    ASSERT_EQ(video[i], ' ') << i;
    ASSERT_EQ(video[i + 1], 0x07) << i;
  }
}

TEST(Console, BytesReachTheirStreamsUnchanged) {
  EXPECT_EXIT(
      {
        pc::ConsoleErr("one\r\n\n");
        pc::ConsoleErr(std::string_view("\0two", 4));
        pc::ExitProgram(3);
      },
      ::testing::ExitedWithCode(3), Exactly(std::string("one\r\n\n\0two", 10)));
}

TEST(Memory, TheNthAllocationFails) {
  pc::FailAllocationAt(3);
  void* a = pc::AllocBlock(10);
  void* b = pc::AllocBlock(65536);
  void* c = pc::AllocBlock(10);
  void* d = pc::AllocBlock(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  for (void* p : {a, b, d}) pc::FreeBlock(p);
  pc::FailAllocationAt(1);
  pc::FailAllocationAt(0);
  void* e = pc::AllocBlock(1);
  EXPECT_NE(e, nullptr);
  pc::FreeBlock(e);
}

void HookA() { pc::ConsoleErr("A"); }
void HookB() { pc::ConsoleErr("B"); }
void HookExitAgain() {
  pc::ConsoleErr("C");
  pc::ExitProgram(9);  // carries on with the remaining hooks, keeps status 4
}

TEST(Exit, HooksRunLastFirstAndOnce) {
  EXPECT_EXIT(
      {
        pc::AtProgramExit(HookA);
        pc::AtProgramExit(HookB);
        pc::AtProgramExit(HookExitAgain);
        pc::AtProgramExit(HookA);
        pc::ExitProgram(4);
      },
      ::testing::ExitedWithCode(4), Exactly("ACBA"));
}

std::atomic<bool> hookEntered{false};
void SlowHook() {
  hookEntered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pc::ConsoleErr("slow");
}

TEST(Exit, ASecondThreadWaitsForTheFirst) {
  EXPECT_EXIT(
      {
        pc::AtProgramExit(SlowHook);
        std::thread other([] {
          while (!hookEntered) std::this_thread::yield();
          pc::ExitProgram(7);
        });
        pc::ExitProgram(5);
      },
      ::testing::ExitedWithCode(5), Exactly("slow"));
}

TEST(Exit, StdoutIsFlushed) {
  EXPECT_EXIT(
      {
        std::fputs("pending", stderr);
        std::fputs("pending", stdout);
        pc::ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), Exactly("pending"));
}

}  // namespace
