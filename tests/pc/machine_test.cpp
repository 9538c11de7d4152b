// The machine's outputs and clock: WAV files, virtual time, halting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "pc/private/voice.h"
#include "support/module_builder.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One voice block of n samples at time constant tc, a marker, an end.
std::vector<uint8_t> Song(uint32_t n, uint8_t value, uint8_t tc = 0xBE) {
  std::vector<uint8_t> b = {1, static_cast<uint8_t>((n + 2) & 0xFF), static_cast<uint8_t>((n + 2) >> 8), 0, tc, 0};
  b.insert(b.end(), n, value);
  b.insert(b.end(), {4, 2, 0, 0, 1, 0, 0});
  return b;
}

void Start(std::vector<uint8_t>& blocks, std::atomic<uint16_t>& status) {
  pc::VoiceDriverCall(1, 0x220, nullptr);
  pc::VoiceDriverCall(2, 5, nullptr);
  pc::VoiceDriverCall(3, 0, nullptr);
  pc::VoiceDriverCall(5, 0, &status);
  pc::VoiceDriverCall(4, 1, nullptr);
  pc::VoiceDriverCall(6, 0, blocks.data());
}

pc::MachineConfig Output(const std::string& output) {
  pc::MachineConfig c;
  c.output = output;
  return c;
}

void ExpectWav(const std::vector<uint8_t>& f, uint32_t samples, uint8_t value) {
  ASSERT_GE(f.size(), 44u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(f, 4), f.size() - 8);
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(f, 16), 16u);
  EXPECT_EQ(f[20] | (f[21] << 8), 1);  // PCM
  EXPECT_EQ(f[22] | (f[23] << 8), 1);  // mono
  EXPECT_EQ(Le32(f, 24), 15152u);      // round(1000000 / 66)
  EXPECT_EQ(Le32(f, 28), 15152u);
  EXPECT_EQ(f[34] | (f[35] << 8), 8);
  EXPECT_EQ(std::string(f.begin() + 36, f.begin() + 40), "data");
  EXPECT_EQ(Le32(f, 40), samples);
  EXPECT_EQ(f.size(), 44u + samples + (samples & 1));
  for (uint32_t i = 0; i < samples; ++i) ASSERT_EQ(f[44 + i], value);
}

TEST(WavOutput, HeaderAfterANormalEndAndAfterAStop) {
  const std::string dir = fixture::TempDir();
  const std::string path = dir + "/out.wav";
  fixture::WriteFile(path, {'o', 'l', 'd'});
  std::atomic<uint16_t> status{0};

  // Played to its end.
  pc::ConfigureMachine(Output("wav:" + path));
  std::vector<uint8_t> song = Song(1001, 0x90);
  Start(song, status);
  pc::Halt();
  pc::Halt();
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));  // replaced only at the end
  pc::FinishOutput();
  ExpectWav(ReadAll(path), 1001, 0x90);

  // Stopped half way (Esc): what was played, in a whole file.
  pc::ConfigureMachine(Output("wav:" + path));
  std::vector<uint8_t> two = Song(500, 0x70);
  two.pop_back();
  std::vector<uint8_t> more = Song(700, 0x71);
  two.insert(two.end(), more.begin(), more.end());
  Start(two, status);
  pc::Halt();
  pc::VoiceDriverCall(8, 0, nullptr);
  pc::VoiceDriverCall(9, 0, nullptr);
  pc::FinishOutput();
  ExpectWav(ReadAll(path), 500, 0x70);
}

// The header's rate is the card's for the block's time constant, not a
// fixed 15152 Hz (every other WAV test plays at BEh).
TEST(WavOutput, TheHeaderNamesTheRateOfTheTimeConstantPlayed) {
  const std::string dir = fixture::TempDir();
  struct Case {
    uint8_t tc;
    uint32_t rate;
  };
  for (const Case c : {Case{0xD3, 22222u}, Case{0x9C, 10000u}, Case{0xA6, 11111u}}) {
    SCOPED_TRACE(c.tc);
    const std::string path = dir + "/rate.wav";
    std::atomic<uint16_t> status{0};
    pc::ConfigureMachine(Output("wav:" + path));
    std::vector<uint8_t> song = Song(301, 0x80, c.tc);
    Start(song, status);
    pc::Halt();
    pc::FinishOutput();
    const std::vector<uint8_t> f = ReadAll(path);
    ASSERT_GE(f.size(), 44u);
    EXPECT_EQ(Le32(f, 24), c.rate);  // round(1000000 / (256 - TC))
    EXPECT_EQ(Le32(f, 28), c.rate);  // bytes per second: one byte a sample
    EXPECT_EQ(Le32(f, 40), 301u);
  }
}

TEST(WavOutput, AnExistingFileSurvivesARunThatNeverStartedOutput) {
  const std::string dir = fixture::TempDir();
  const std::string path = dir + "/keep.wav";
  fixture::WriteFile(path, {1, 2, 3});
  pc::ConfigureMachine(Output("wav:" + path));
  pc::FinishOutput();
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
}

TEST(RawOutput, ExactlyTheBytesPlayed) {
  const std::string dir = fixture::TempDir();
  pc::ConfigureMachine(Output("raw:" + dir + "/out.raw"));
  std::atomic<uint16_t> status{0};
  std::vector<uint8_t> song = Song(3, 0x42);
  Start(song, status);
  pc::Halt();
  pc::FinishOutput();
  EXPECT_EQ(ReadAll(dir + "/out.raw"), (std::vector<uint8_t>{0x42, 0x42, 0x42}));
}

TEST(OutputSetting, Parse) {
  struct Case {
    const char* text;
    bool ok;
    const char* kind;
    const char* path;
  };
  const Case cases[] = {
      {"", true, "device", ""},
      {"device", true, "device", ""},
      {"DEVICE", true, "device", ""},
      {"null", true, "null", ""},
      {"wav:a.wav", true, "wav", "a.wav"},
      {"WAV:x:y", true, "wav", "x:y"},
      {"raw:/tmp/r", true, "raw", "/tmp/r"},
      {"wav:", false, "", ""},
      {"wav", false, "", ""},
      {"null:x", false, "", ""},
      {"mp3:x", false, "", ""},
      {"devices", false, "", ""},
      {"memory", false, "", ""},  // the tests' own capture, without bound: never a user's choice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pc::OutputChoice choice;
    std::string error;
    ASSERT_EQ(pc::ParseOutputSetting(c.text, choice, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(choice.kind, c.kind);
      EXPECT_EQ(choice.path, c.path);
    } else {
      EXPECT_EQ(error, "QUAVERMILL_OUTPUT: \"" + std::string(c.text) + "\" is not device, null, wav:FILE or raw:FILE");
    }
  }
}

TEST(VirtualTime, DelaysAndTheBeepTakeNoTime) {
  pc::ConfigureMachine({});
  ASSERT_TRUE(pc::VirtualTime());
  const auto start = std::chrono::steady_clock::now();
  pc::SpeakerTone(2600);
  pc::DelayMs(500);
  pc::SpeakerOff();
  pc::DelayMs(500);
  pc::WaitOneSecond();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(pc::CapturedOutput().empty());
}

TEST(Halt, AWakeFromAnotherThreadIsNotLost) {
  pc::ConfigureMachine({});  // nothing plays: Halt waits for an event
  pc::Wake();                // before the halt: the halt returns at once
  const auto start = std::chrono::steady_clock::now();
  pc::Halt();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pc::Wake();
  });
  pc::Halt();
  waker.join();
}

// A test that halts in virtual time with nothing playing and no key to come
// would wait out its time limit halt after halt: it fails within a second.
TEST(Halt, HaltsNothingCanEndFailAtOnceInATest) {
  EXPECT_DEATH(
      {
        pc::ConfigureMachine({});
        for (;;) pc::Halt();
      },
      "halts in virtual time that nothing can wake");
  // A scripted key that is due ends them: the program reads it after a halt.
  pc::MachineConfig config;
  config.keys = "0:Esc";
  pc::ConfigureMachine(config);
  for (int i = 0; i < 6; ++i) pc::Halt();
}

}  // namespace
