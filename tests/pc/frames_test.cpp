// The picture in step with the sound (frames.cpp), through a presenter row of
// the test's own: what a presenter is fed, the frames queued for the sound
// they go with, the fall-back when a presenter cannot be taken, the giving
// back, and the snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/private/frames.h"
#include "pc/private/machine.h"
#include "pc/private/presenters.h"
#include "pc/private/vga.h"
#include "pc/screen_timing.h"
#include "pc/vga.h"
#include "support/module_builder.h"

namespace {

pc::ScreenFeed fed{};
std::atomic<bool> taken{false};
std::atomic<int> takes{0};

bool TakeTest(const pc::ScreenFeed& feed, std::string*) {
  fed = feed;
  taken = true;
  ++takes;
  return true;
}
void GiveBackTest() { taken = false; }
bool TestActive() { return taken; }
bool TakeNever(const pc::ScreenFeed&, std::string* reason) {
  *reason = "it cannot";
  ++takes;
  return false;
}

constexpr pc::Presenter kTest{"test", "test", &TakeTest, &GiveBackTest, &TestActive, false, nullptr, false};
constexpr pc::Presenter kFailing{"failing", "thing", &TakeNever, &GiveBackTest, &TestActive, false, "none", true};
constexpr pc::Presenter kNeedsDisplay{"display", "desk", &TakeTest, &GiveBackTest, &TestActive, true, "none", true};
constexpr pc::Presenter kQuiet{"quiet", "quiet", &TakeNever, &GiveBackTest, &TestActive, false, "none", false};

pc::MachineConfig Output(const std::string& output) {
  pc::MachineConfig c;
  c.output = output;
  return c;
}

void FillScreen(uint8_t code) { std::memset(pc::VideoMemory(), code, pc::kVideoBytes); }

uint8_t Shown() {
  pc::VideoFrame frame{};
  pc::Palette16 colours{};
  fed.frames(frame, colours);
  return frame[0];
}

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // no sound from a test
    taken = false;
    takes = 0;
    fed = {};
  }
  void TearDown() override {
    pc::FramesLeaveScreen(0);
    pc::FinishOutput();
  }
};

// In real time a presenter shows a stamped frame once its samples are heard,
// not video memory as it is now; before output runs it shows memory live.
TEST_F(Frames, ARealTimePresenterShowsTheStampedFrameNotVideoMemoryAsItIsNow) {
  pc::ConfigureMachine(Output("device"));
  pc::VgaChoosePresenter(&kTest, false);
  pc::FramesEnterScreen();
  ASSERT_TRUE(taken.load());
  ASSERT_NE(fed.frames, nullptr);
  ASSERT_NE(fed.title, nullptr);

  FillScreen('A');
  pc::ShowVideoMemoryLive();
  EXPECT_EQ(Shown(), 'A');
  FillScreen('B');
  EXPECT_EQ(Shown(), 'B');  // live: as it is written

  pc::StampFrame(0);  // nothing plays: its samples are heard at once
  FillScreen('C');    // drawn, not stamped yet
  EXPECT_EQ(Shown(), 'B');
  pc::StampFrame(0);
  EXPECT_EQ(Shown(), 'C');

  pc::FramesLeaveScreen(50);
  EXPECT_FALSE(taken.load());  // given back when the screen is left
}

// Loading the 8x8 font makes the 50-row screen: the presenter is taken then,
// and draws with that font.
TEST_F(Frames, TheEightRowFontMakesTheScreenAndThePresenterDrawsWithIt) {
  pc::ConfigureMachine(Output("memory"));
  pc::VgaChoosePresenter(&kTest, false);
  pc::BiosSetMode(3);
  EXPECT_FALSE(taken.load());  // 25 rows: nothing presents them
  std::vector<uint8_t> font(256 * 8);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7 + 1);
  pc::BiosLoadUserFont(font.data(), 8, 0, 0, 256);
  ASSERT_TRUE(taken.load());
  EXPECT_EQ(pc::BiosTextRows(), 50);
  for (int code : {0, 65, 224, 255})
    for (int row = 0; row < 8; ++row) EXPECT_EQ(fed.glyph(static_cast<uint8_t>(code))[row], font[code * 8 + row]);
  pc::BiosSetMode(3);  // back to 25 rows: given back
  EXPECT_FALSE(taken.load());
}

// The title is the field the program placed, in the frame shown.
TEST_F(Frames, TheTitleIsTheFieldTheProgramPlaced) {
  pc::ConfigureMachine(Output("memory"));
  pc::VgaChoosePresenter(&kTest, false);
  pc::FramesEnterScreen();
  ASSERT_TRUE(taken.load());
  pc::VideoFrame frame{};
  const char text[] = "Song";
  for (int i = 0; i < 4; ++i) frame[2 * (80 * 7 + 10 + i)] = static_cast<uint8_t>(text[i]);
  EXPECT_EQ(fed.title(frame), "");  // no field placed: the window names the program alone
  pc::TitleField(7, 10, 4);
  EXPECT_EQ(fed.title(frame), "Song");
  pc::TitleField(7, 78, 4);  // off the row's end: no field
  EXPECT_EQ(fed.title(frame), "");
}

// Closing a presenter's own window ends the run as a hang-up does (129),
// through the exit path.
TEST_F(Frames, ClosingThePresentersWindowEndsTheRunAsAHangUp) {
  pc::ConfigureMachine(Output("memory"));
  pc::VgaChoosePresenter(&kTest, false);
  pc::FramesEnterScreen();
  ASSERT_NE(fed.closed, nullptr);
  EXPECT_EXIT(fed.closed(), ::testing::ExitedWithCode(129), "");
}

// A presenter that cannot be taken says why once, and its fall-back stands
// in from then on; one that needs a display is not tried without one.
TEST_F(Frames, APresenterThatCannotBeTakenFallsBackSayingSoOnce) {
  pc::ConfigureMachine(Output("memory"));
  pc::VgaChoosePresenter(&kFailing, true);
  ::testing::internal::CaptureStderr();
  pc::FramesEnterScreen();
  pc::FramesLeaveScreen(50);
  pc::FramesEnterScreen();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quavmill: no thing (it cannot); the screen goes to the screen.\n");
  EXPECT_EQ(takes.load(), 1);

  pc::VgaChoosePresenter(&kQuiet, true);  // tried where it may be: its fall-back is no news
  ::testing::internal::CaptureStderr();
  pc::FramesEnterScreen();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(takes.load(), 2);

  pc::VgaChoosePresenter(&kNeedsDisplay, false);
  ::testing::internal::CaptureStderr();
  pc::FramesEnterScreen();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quavmill: no desk (neither DISPLAY nor WAYLAND_DISPLAY is set); the screen goes to the screen.\n");
  EXPECT_EQ(takes.load(), 2);
  EXPECT_FALSE(taken.load());
}

bool IsPng(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
  return bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// The snapshot is written at the frame its sample goes with, or as the
// 50-row screen is left when it is asked for at the end.
TEST_F(Frames, TheSnapshotIsWrittenAtItsSampleAndAtTheEnd) {
  const std::string dir = fixture::TempDir();
  pc::ConfigureMachine(Output("memory"));
  pc::VgaSetSnapshot((dir + "/at.png").c_str(), false, 0);
  pc::FramesEnterScreen();
  pc::StampFrame(0);
  EXPECT_TRUE(IsPng(dir + "/at.png"));
  EXPECT_FALSE(pc::SnapshotNeverTaken());

  pc::ConfigureMachine(Output("memory"));
  pc::VgaSetSnapshot((dir + "/end.png").c_str(), true, 0);
  pc::FramesEnterScreen();
  pc::StampFrame(0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/end.png"));
  pc::FramesLeaveScreen(50);
  EXPECT_TRUE(IsPng(dir + "/end.png"));
}

}  // namespace
