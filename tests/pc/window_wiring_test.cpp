// The window's wiring, with SDL's offscreen video driver (no display): the
// window opens, is fed frames, pushes the keys it gets into the keyboard's
// queue, and its close reaches the stand-in; giving it back ends it. Each
// case runs in a child of its own that ends with _Exit: SDL's video drivers
// keep allocations to the end of the process, which are no leak of ours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

[[noreturn]] void ChildFails(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(1);
}

template <typename Done>
bool WaitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

const pc::host::SdlLibrary* OpenWindow() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  pc::host::AllowHeadlessWindowForTesting(true);
  std::string reason;
  const pc::host::SdlLibrary* sdl = pc::host::LoadSdl(&reason);
  if (!sdl) ChildFails("no SDL2: " + reason);
  if (!pc::host::WindowTake({&Frames, &Pixels, &Title, &NextDue, &Closed}, &reason))
    ChildFails("SDL's offscreen driver opened no window: " + reason);
  if (!pc::host::WindowActive()) ChildFails("taken but not active");
  return sdl;
}

void Push(const pc::host::SdlLibrary* sdl, SDL_Event event) {
  if (sdl->PushEvent(&event) != 1) ChildFails(std::string("event not pushed: ") + sdl->GetError());
}

void KeysAndFrames() {
  const pc::host::SdlLibrary* sdl = OpenWindow();
  if (!WaitFor([] { return framesAsked.load() >= 2; })) ChildFails("no frames asked for");
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "+");
  Push(sdl, text);
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.sym = SDLK_F1;
  Push(sdl, down);
  std::vector<uint8_t> codes;
  WaitFor([&] {
    while (pc::host::KeyboardWaiting()) codes.push_back(pc::host::KeyboardRead());
    return codes.size() >= 3;
  });
  if (codes != std::vector<uint8_t>{'+', 0, 59}) ChildFails("the keys did not reach the keyboard's queue as + F1");
  if (closedCalled.load()) ChildFails("closed without a close");
  pc::host::WindowGiveBack();
  std::_Exit(0);
}

void Close() {
  const pc::host::SdlLibrary* sdl = OpenWindow();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(sdl, quit);
  if (!WaitFor([] { return closedCalled.load(); })) ChildFails("the close never reached the stand-in");
  pc::host::WindowGiveBack();
  std::_Exit(0);
}

void GiveBack() {
  OpenWindow();
  if (!WaitFor([] { return framesAsked.load() >= 1; })) ChildFails("no frames asked for");
  pc::host::WindowGiveBack();
  if (pc::host::WindowActive()) ChildFails("still active after the give-back");
  const int asked = framesAsked.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (framesAsked.load() != asked) ChildFails("frames still asked for after the give-back");
  std::_Exit(0);
}

class WindowWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!pc::host::LoadSdl(&reason)) GTEST_SKIP() << "no SDL2: " << reason;
  }
};

TEST_F(WindowWiring, KeysGoIntoTheKeyboardsQueueAndFramesAreAskedFor) {
  EXPECT_EXIT(KeysAndFrames(), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(WindowWiring, ClosingTheWindowReachesTheStandIn) { EXPECT_EXIT(Close(), ::testing::ExitedWithCode(0), "^$"); }

TEST_F(WindowWiring, GivenBackItStopsAskingForFrames) { EXPECT_EXIT(GiveBack(), ::testing::ExitedWithCode(0), "^$"); }

}  // namespace
