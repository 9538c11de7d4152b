#pragma once
// Between the stand-in PC's own parts (not for the system code).
#include <string>

namespace pc {

// The thread that called StartMachine or ConfigureMachine.
bool OnMainThread();

// Host output choice, as QUAVERMILL_OUTPUT spells it.
enum class OutputKind { Device, Wav, Raw, Null, Memory };
struct OutputChoice {
  OutputKind kind = OutputKind::Device;
  std::string path;
};
// "device" (also empty), "null", "memory", "wav:PATH", "raw:PATH"; the word
// in any case. False with a one-line reason otherwise.
bool ParseOutputSetting(const std::string& text, OutputChoice& choice, std::string* error);

// Printable form of a host setting for a message: control bytes shown as
// "?", cut after 60 characters.
std::string Printable(const std::string& text);

}  // namespace pc
