#pragma once
// The terminal end of the keyboard: stdin in raw mode, escape sequences
// decoded into the PC's key codes, a reader thread that wakes the CPU.
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

// Turns terminal input bytes into key codes. An extended key gives two codes,
// 0 and its scan code. The sequences are those of the key-name table (F1 as
// ESC O P, ESC [ 1 1 ~ or ESC [ [ A; cursor down as ESC [ B or ESC O B) and
// those the terminal's terminfo entry gives for the same keys. Every other
// escape sequence is dropped whole, and so is Esc followed at once by a
// printable byte: an Alt combination, which the PC ignored too, and an
// application program command (ESC _ ... ESC \, a terminal's late answer to
// the pixel query) up to its end. A lone Esc
// is told from the start of a sequence by the time that passes without
// another byte: the reader calls Timeout() then.
struct KeyDecoder {
  struct Sequence {
    std::string bytes;
    std::vector<uint8_t> codes;
  };
  // The table's sequences and the host terminal's terminfo ones.
  KeyDecoder();
  // The table's sequences and `fromTerminal` (for tests: a made-up terminal).
  explicit KeyDecoder(std::vector<Sequence> fromTerminal);
  // The terminfo keys worth decoding: only sequences that begin with ESC, so
  // that no terminal description can take an ordinary key away.
  static std::vector<Sequence> TerminfoSequences(const std::string& keyF1, const std::string& keyDown);

  std::string pending;    // an escape sequence begun, not yet complete
  bool overlong = false;  // pending was cut: swallowed to its end, matching nothing
  std::vector<Sequence> known;
  void Feed(uint8_t byte, std::vector<uint8_t>& codes);
  void Timeout(std::vector<uint8_t>& codes);
};

// Called on the reader thread when keys have arrived.
using KeyArrived = void (*)();
// Starts reading stdin (raw mode when it is a terminal). Idempotent. False
// when the reader cannot be started (no pipe, no thread).
bool KeyboardStart(KeyArrived onKey);
// Stops reading for good (keys are not read again). Idempotent, any thread;
// the line mode itself is given back by the terminal's owner.
void KeyboardGiveBack();
// Whether the reader thread runs (it takes every byte stdin gives).
bool KeyboardReading();
// Keys from another host end (the window), as the decoder would give them:
// into the same queue, with the same wake-up. Any thread.
void KeyboardPush(const std::vector<uint8_t>& codes);
bool KeyboardWaiting();
uint8_t KeyboardRead();  // 0 when nothing is waiting

}  // namespace pc::host
