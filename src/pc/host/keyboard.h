#pragma once
// The terminal end of the keyboard: stdin in raw mode, escape sequences
// decoded into the PC's key codes, a reader thread that wakes the CPU.
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

// Turns terminal input bytes into key codes. An extended key gives two codes,
// 0 and its scan code: F1 (ESC O P, ESC [ 1 1 ~) 0,59; cursor down (ESC [ B,
// ESC O B) 0,80. Every other escape sequence is dropped whole. A lone Esc is
// told from the start of a sequence by the time that passes without another
// byte: the reader calls Timeout() then.
struct KeyDecoder {
  std::string pending;  // an escape sequence begun, not yet complete
  void Feed(uint8_t byte, std::vector<uint8_t>& codes);
  void Timeout(std::vector<uint8_t>& codes);
};

// Called on the reader thread when keys have arrived.
using KeyArrived = void (*)();
// Starts reading stdin (raw mode when it is a terminal). Idempotent.
void KeyboardStart(KeyArrived onKey);
// Stops reading for good (keys are not read again). Idempotent, any thread;
// the line mode itself is given back by the terminal's owner.
void KeyboardGiveBack();
// Keys from another host end (the window), as the decoder would give them:
// into the same queue, with the same wake-up. Any thread.
void KeyboardPush(const std::vector<uint8_t>& codes);
bool KeyboardWaiting();
uint8_t KeyboardRead();  // 0 when nothing is waiting

}  // namespace pc::host
