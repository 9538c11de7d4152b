// Placeholder until the sound output lands.
#include "sound/sound.h"
#include "pc/voice.h"
std::atomic<uint16_t> StatusWord{0};
uint16_t CardBasePort = 0x220;
std::atomic<uint16_t> CardIrq{0};
uint16_t VoiceSetBasePort(uint16_t p) { return pc::VoiceDriverCall(1, p, nullptr); }
uint16_t VoiceSetIrq(uint16_t i) { return pc::VoiceDriverCall(2, i, nullptr); }
uint16_t VoiceInit() { return pc::VoiceDriverCall(3, 0, nullptr); }
uint16_t VoiceSpeaker(uint16_t on) { return pc::VoiceDriverCall(4, on, nullptr); }
uint16_t VoiceSetStatusAddress(std::atomic<uint16_t>* w) { return pc::VoiceDriverCall(5, 0, w); }
uint16_t VoiceOutput(uint8_t* b) { return pc::VoiceDriverCall(6, 0, b); }
uint16_t VoiceStop() { return pc::VoiceDriverCall(8, 0, nullptr); }
uint16_t VoiceTerminate() { return pc::VoiceDriverCall(9, 0, nullptr); }
uint16_t VoicePause() { return pc::VoiceDriverCall(10, 0, nullptr); }
uint16_t VoiceContinue() { return pc::VoiceDriverCall(11, 0, nullptr); }
uint8_t TimeConstant(uint16_t rate) { return static_cast<uint8_t>(256 - 1000000 / rate); }
void StartOutput(uint8_t* b) {
  VoiceSetStatusAddress(&StatusWord);
  VoiceOutput(b);
  VoicePause();
}
void WriteTimeConstants(uint8_t*) {}
uint8_t DetectCard() { return 0; }
uint16_t TestInterruptLine() { return 0; }
