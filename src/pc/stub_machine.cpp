// Placeholder until the card, the voice driver and the host outputs land: a
// virtual-time card that plays the standard two-half layout into memory.
#include <atomic>
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/voice.h"
namespace pc {
static std::vector<uint8_t> captured;
static uint8_t* buffer = nullptr;
static std::atomic<uint16_t>* status = nullptr;
static bool running = false, paused = false;
static int half = 0;
static uint64_t played = 0;
void StartMachine() {}
void ConfigureMachine(const MachineConfig&) { captured.clear(); played = 0; }
const std::vector<uint8_t>& CapturedOutput() { return captured; }
bool VirtualTime() { return true; }
void Halt() {
  if (!running || paused || !buffer) return;
  const int start = half == 0 ? 0x000C : 0x800B, end = half == 0 ? 0x7FFF : 0xFFF5;
  captured.insert(captured.end(), buffer + start, buffer + end);
  played += end - start;
  if (status) status->store(half == 0 ? 1 : 2);
  half ^= 1;
}
void Wake() {}
void DelayMs(unsigned) {}
void WaitOneSecond() {}
void SpeakerTone(unsigned) {}
void SpeakerOff() {}
uint16_t VoiceDriverCall(uint16_t function, uint16_t, void* esdi) {
  switch (function) {
    case 5: status = static_cast<std::atomic<uint16_t>*>(esdi); status->store(0); return 0;
    case 6:
      buffer = static_cast<uint8_t*>(esdi);
      running = true;
      paused = false;
      half = 0;
      if (status) status->store(0xFFFF);
      return 0;
    case 10: paused = true; return 0;
    case 11: paused = false; return 0;
    case 8: case 9: running = false; return 0;
    default: return 0;
  }
}
uint64_t CardSamplesPlayed() { return played; }
uint64_t CardHearingTimeOf(uint16_t) { return played; }
}  // namespace pc
