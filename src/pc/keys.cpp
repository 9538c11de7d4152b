// The stand-in DOS keyboard services and the screen's host settings. Keys
// come from a script (QUAVERMILL_KEYS) when one is set, else from the host
// terminal once the machine is started.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/host/key_names.h"
#include "pc/host/keyboard.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"
#include "pc/vga.h"
#include "pc/voice.h"

namespace pc {
namespace {

struct ScriptedKey {
  uint64_t samples;  // available once the card has played this many samples
  uint8_t code;
};
std::vector<ScriptedKey> script;
size_t scriptNext = 0;
bool scripted = false;
// Set by ReadScreenSettings, which only the machine's start-up calls: tests
// that configure the machine themselves never take the user's terminal.
bool hostKeyboard = false;

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// "Esc, F1 or Down": the key-name table's names that are words (a sign is
// one character, which any key may be).
std::string KeyNameList() {
  std::vector<std::string> words;
  for (const host::KeyName& key : host::KeyNames())
    if (key.name[0] && key.name[1]) words.push_back(key.name);
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) list += i + 1 == words.size() ? " or " : ", ";
    list += words[i];
  }
  return list;
}

// Decimal digits only, at most 18 of them (no sign, no blanks).
bool ParseCount(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

// "SAMPLES:KEY,..." with KEY one character (not ",") or a name of the
// key-name table (Esc, F1, Down; any case); the counts must not decrease. An
// extended key (F1, Down) gives its two codes.
bool SetScriptedKeys(const std::string& text, std::string* error) {
  std::vector<ScriptedKey> keys;
  if (!text.empty()) {
    size_t at = 0;
    uint64_t last = 0;
    for (;;) {
      const size_t comma = text.find(',', at);
      const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const size_t colon = item.find(':');
      uint64_t samples = 0;
      if (colon == std::string::npos || !ParseCount(item.substr(0, colon), samples))
        return Fail(error, "QUAVERMILL_KEYS: \"" + Printable(item) + "\" is not SAMPLES:KEY");
      if (samples < last) return Fail(error, "QUAVERMILL_KEYS: the sample counts must not decrease");
      last = samples;
      const std::string key = item.substr(colon + 1);
      if (key.size() == 1) {
        keys.push_back({samples, static_cast<uint8_t>(key[0])});
      } else if (const host::KeyName* named = host::FindKeyName(key)) {
        for (int i = 0; i < named->codeCount; ++i) keys.push_back({samples, named->codes[i]});
      } else {
        return Fail(error, "QUAVERMILL_KEYS: unknown key \"" + Printable(key) + "\" (a character, " + KeyNameList() + ")");
      }
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  script = std::move(keys);
  scriptNext = 0;
  scripted = !text.empty();
  return true;
}

bool KeyWaiting() {
  if (scripted) return scriptNext < script.size() && CardSamplesPlayed() >= script[scriptNext].samples;
  if (!hostKeyboard) return false;
  host::KeyboardStart();
  return host::KeyboardWaiting();
}

// Called only after KeyWaiting said yes; a read with nothing waiting gives 0
// rather than block the player.
uint8_t ReadKey() {
  if (scripted) return KeyWaiting() ? script[scriptNext++].code : 0;
  if (!hostKeyboard) return 0;
  return host::KeyboardRead();
}

// QUAVERMILL_SNAPSHOT=PATH@SAMPLES writes a PNG of the screen as it is shown
// when the card has played SAMPLES samples; PATH alone, or a moment that play
// never reaches, takes it as play leaves the screen. Whether the path can be
// written is tested at once, so a path that cannot be written fails at
// start-up.
bool ReadScreenSettings(std::string* error) {
  VgaAttach();
  hostKeyboard = true;
  VgaEnableTerminal(true);
  const char* value = std::getenv("QUAVERMILL_SNAPSHOT");
  if (!value || !*value) return true;
  std::string text = value;
  std::string path = text;
  bool atEnd = true;
  uint64_t samples = 0;
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    path = text.substr(0, at);
    if (!ParseCount(text.substr(at + 1), samples))
      return Fail(error,
                  "QUAVERMILL_SNAPSHOT: \"" + Printable(text.substr(at + 1)) + "\" is not a sample count (PATH@SAMPLES)");
    atEnd = false;
  }
  if (path.empty()) return Fail(error, "QUAVERMILL_SNAPSHOT: no file name (PATH@SAMPLES)");
  // Opened for appending, so the test neither truncates a picture already
  // there (the run may still fail) nor leaves an empty file behind.
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return Fail(error, "QUAVERMILL_SNAPSHOT: cannot write " + Printable(path) + ": it is a directory");
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return Fail(error, "QUAVERMILL_SNAPSHOT: cannot write " + Printable(path) + ": " + std::strerror(errno));
  std::fclose(f);
  if (!existed) ::unlink(path.c_str());
  VgaSetSnapshot(path.c_str(), atEnd, samples);
  return true;
}

}  // namespace pc
