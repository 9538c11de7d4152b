// The voice driver's calls, the play buffer's blocks and the output start-up.
#include <array>

#include "app/settings.h"
#include "pc/dos.h"
#include "pc/voice.h"
#include "screen/screen.h"
#include "sound/sound.h"

std::atomic<uint16_t> StatusWord{0};

uint16_t VoiceSetBasePort(uint16_t port) { return pc::VoiceDriverCall(1, port, nullptr); }
uint16_t VoiceSetIrq(uint16_t irq) { return pc::VoiceDriverCall(2, irq, nullptr); }
uint16_t VoiceInit() { return pc::VoiceDriverCall(3, 0, nullptr); }
uint16_t VoiceSpeaker(uint16_t on) { return pc::VoiceDriverCall(4, on, nullptr); }
uint16_t VoiceSetStatusAddress(std::atomic<uint16_t>* word) { return pc::VoiceDriverCall(5, 0, word); }
uint16_t VoiceOutput(uint8_t* firstBlock) { return pc::VoiceDriverCall(6, 0, firstBlock); }
uint16_t VoiceStop() { return pc::VoiceDriverCall(8, 0, nullptr); }
uint16_t VoiceTerminate() { return pc::VoiceDriverCall(9, 0, nullptr); }
uint16_t VoicePause() { return pc::VoiceDriverCall(10, 0, nullptr); }
uint16_t VoiceContinue() { return pc::VoiceDriverCall(11, 0, nullptr); }

namespace {

constexpr uint16_t kTcFirst = 0x000A, kTcSecond = 0x8009;

struct HeaderBytes {
  uint16_t offset;
  std::array<uint8_t, 12> bytes;
  uint8_t count;
};
// The blocks around the two sample areas; the TC bytes (000A, 8009) are
// filled in afterwards.
constexpr std::array<HeaderBytes, 3> kHeaders{{
    {0x0000, {0x06, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0xF5, 0x7F, 0x00, 0x00, 0x00}, 12},
    {0x7FFF, {0x04, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0xEC, 0x7F, 0x00, 0x00, 0x00}, 12},
    {0xFFF5, {0x04, 0x02, 0x00, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}, 11},
}};

[[noreturn]] void FailOutput(const char* message) {
  RestoreTextMode();
  if (ScreenOn) pc::ConsoleErr(message);
  pc::ExitProgram(2);
}

}  // namespace

// A rate of 0 never comes from the command line (it becomes 15000); here it
// is taken as 15000 rather than divided by.
uint8_t TimeConstant(uint16_t rate) {
  if (rate == 0) rate = 15000;
  return static_cast<uint8_t>(256 - 1000000 / rate);
}

void WriteTimeConstants(uint8_t* playBuffer) {
  const uint8_t tc = TimeConstant(SamplingRate);
  playBuffer[kTcFirst] = tc;
  playBuffer[kTcSecond] = tc;
}

void StartOutput(uint8_t* playBuffer) {
  for (const HeaderBytes& h : kHeaders)
    for (int i = 0; i < h.count; ++i) playBuffer[h.offset + i] = h.bytes[i];
  WriteTimeConstants(playBuffer);

  if (!(DetectCard() & 4)) FailOutput("SoundBlaster card required.\r\n\r\n");
  if (TestInterruptLine() == 0) FailOutput("Error on INTERRUPT SoundBlaster initialize.\r\n\r\n");

  VoiceSetBasePort(CardBasePort);
  VoiceSetIrq(CardIrq.load());
  VoiceInit();
  if (VoiceSetStatusAddress(&StatusWord) != 0)
    FailOutput("Error on SoundBlaster initialize (try loading again).\r\n\r\n");

  VoiceSpeaker(1);
  VoiceOutput(playBuffer);
  VoicePause();
}
