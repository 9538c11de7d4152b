// Placeholder until the sound output lands.
#include "sound/sound.h"
std::atomic<uint16_t> StatusWord{0};
uint16_t CardBasePort = 0x220;
std::atomic<uint16_t> CardIrq{0};
uint16_t VoiceSetBasePort(uint16_t) { return 0; }
uint16_t VoiceSetIrq(uint16_t) { return 0; }
uint16_t VoiceInit() { return 0; }
uint16_t VoiceSpeaker(uint16_t) { return 0; }
uint16_t VoiceSetStatusAddress(std::atomic<uint16_t>*) { return 0; }
uint16_t VoiceOutput(uint8_t*) { return 0; }
uint16_t VoiceStop() { return 0; }
uint16_t VoiceTerminate() { return 0; }
uint16_t VoicePause() { return 0; }
uint16_t VoiceContinue() { return 0; }
uint8_t TimeConstant(uint16_t rate) { return static_cast<uint8_t>(256 - 1000000 / rate); }
void StartOutput(uint8_t*) {}
void WriteTimeConstants(uint8_t*) {}
uint8_t DetectCard() { return 0; }
uint16_t TestInterruptLine() { return 0; }
