// The window's wiring, with SDL's offscreen video driver (no display): the
// window opens, is fed frames, pushes the keys it gets into the keyboard's
// queue, and its close reaches the stand-in; giving it back ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/keyboard.h"
#include "pc/host/sdl.h"
#include "pc/host/window.h"

namespace {

std::atomic<int> framesAsked{0};
std::atomic<bool> closedCalled{false};

void Frames(pc::VideoFrame& frame, pc::Palette16& colours) {
  frame.fill(0x07);
  colours = {};
  ++framesAsked;
}
void Pixels(const uint8_t*, std::vector<uint8_t>& out, int, int) { out.assign(640 * 400, 1); }
std::string Title(const pc::VideoFrame&) { return "Song"; }
int NextDue(int) { return 5; }
void Closed() { closedCalled = true; }

template <typename Done>
bool WaitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class WindowWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    pc::host::AllowHeadlessWindowForTesting(true);
    std::string reason;
    sdl = pc::host::LoadSdl(&reason);
    if (!sdl) GTEST_SKIP() << "no SDL2: " << reason;
    framesAsked = 0;
    closedCalled = false;
    while (pc::host::KeyboardWaiting()) pc::host::KeyboardRead();
    if (!pc::host::WindowTake({&Frames, &Pixels, &Title, &NextDue, &Closed}, &reason))
      GTEST_SKIP() << "SDL's offscreen driver opens no window here: " << reason;
  }
  void TearDown() override {
    pc::host::WindowGiveBack();
    pc::host::AllowHeadlessWindowForTesting(false);
  }

  void Push(SDL_Event event) { ASSERT_EQ(sdl->PushEvent(&event), 1) << sdl->GetError(); }

  const pc::host::SdlLibrary* sdl = nullptr;
};

TEST_F(WindowWiring, KeysGoIntoTheKeyboardsQueueAndFramesAreAskedFor) {
  EXPECT_TRUE(pc::host::WindowActive());
  EXPECT_TRUE(WaitFor([] { return framesAsked.load() >= 2; }));

  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "+");
  Push(text);
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.sym = SDLK_F1;
  Push(down);
  std::vector<uint8_t> codes;
  EXPECT_TRUE(WaitFor([&] {
    while (pc::host::KeyboardWaiting()) codes.push_back(pc::host::KeyboardRead());
    return codes.size() >= 3;
  }));
  EXPECT_EQ(codes, (std::vector<uint8_t>{'+', 0, 59}));
  EXPECT_FALSE(closedCalled.load());
}

TEST_F(WindowWiring, ClosingTheWindowReachesTheStandIn) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  EXPECT_TRUE(WaitFor([] { return closedCalled.load(); }));
}

TEST_F(WindowWiring, GivenBackItStopsAskingForFrames) {
  EXPECT_TRUE(WaitFor([] { return framesAsked.load() >= 1; }));
  pc::host::WindowGiveBack();
  EXPECT_FALSE(pc::host::WindowActive());
  const int asked = framesAsked.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(framesAsked.load(), asked);
}

}  // namespace
