// The stand-in DOS keyboard services and the screen's host settings. Keys
// come from a script (QUAVERMILL_KEYS) when one is set, else from the host
// terminal once the machine is started.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/host/key_names.h"
#include "pc/host/keyboard.h"
#include "pc/private/bus.h"
#include "pc/private/dos.h"
#include "pc/private/machine.h"
#include "pc/private/settings.h"
#include "pc/private/vga.h"
#include "pc/private/voice.h"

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

// "SAMPLES:KEY,..." with KEY one character (not ",") or a name of the
// key-name table (Esc, F1, Down; any case); the counts must not decrease. An
// extended key (F1, Down) gives its two codes.
bool ParseScript(const std::string& text, std::vector<ScriptedKey>& keys, std::string* error) {
  if (!text.empty()) {
    size_t at = 0;
    uint64_t last = 0;
    for (;;) {
      const size_t comma = text.find(',', at);
      const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const size_t colon = item.find(':');
      uint64_t samples = 0;
      if (colon == std::string::npos || !ParseCount(item.substr(0, colon), samples))
        return RefuseSetting(error, "QUAVERMILL_KEYS: \"" + Printable(item) + "\" is not SAMPLES:KEY");
      if (samples < last) return RefuseSetting(error, "QUAVERMILL_KEYS: the sample counts must not decrease");
      last = samples;
      const std::string key = item.substr(colon + 1);
      if (key.size() == 1) {
        keys.push_back({samples, static_cast<uint8_t>(key[0])});
      } else if (const host::KeyName* named = host::FindKeyName(key)) {
        for (int i = 0; i < named->codeCount; ++i) keys.push_back({samples, named->codes[i]});
      } else {
        return RefuseSetting(
            error, "QUAVERMILL_KEYS: unknown key \"" + Printable(key) + "\" (a character, " + KeyNameList() + ")");
      }
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return true;
}
}  // namespace

bool ParseKeyScript(const std::string& text, std::string* error) {
  std::vector<ScriptedKey> keys;
  return ParseScript(text, keys, error);
}

bool SetScriptedKeys(const std::string& text, std::string* error) {
  std::vector<ScriptedKey> keys;
  if (!ParseScript(text, keys, error)) return false;
  script = std::move(keys);
  scriptNext = 0;
  scripted = !text.empty();
  return true;
}

uint64_t NextScriptedKeyAfter(uint64_t played) {
  if (!scripted || scriptNext >= script.size() || script[scriptNext].samples <= played) return UINT64_MAX;
  return script[scriptNext].samples;
}

// What a poll of the keyboard costs on the machine clock in virtual time:
// the player polls once a row, so a player that never waits for the card
// (its no-wait mode) still lets the card play on, at this pace, and the same
// bytes come out every run.
constexpr uint64_t kPollMicros = 100;

bool KeyCanEndAHalt() {
  if (scripted) return scriptNext < script.size() && CardSamplesPlayed() >= script[scriptNext].samples;
  return hostKeyboard;
}

bool KeysScripted() { return scripted; }

bool KeyWaiting() {
  if (VirtualTime()) AdvanceMachineClock(kPollMicros);
  if (scripted) return scriptNext < script.size() && CardSamplesPlayed() >= script[scriptNext].samples;
  if (!hostKeyboard) return false;
  if (!host::KeyboardStart(&Wake)) NoResource("a thread for the keyboard");
  return host::KeyboardWaiting();
}

// Called only after KeyWaiting said yes; a read with nothing waiting gives 0
// rather than block the player.
uint8_t ReadKey() {
  if (scripted) return KeyWaiting() ? script[scriptNext++].code : 0;
  if (!hostKeyboard) return 0;
  return host::KeyboardRead();
}

// The screen's host settings: the presenter (QUAVERMILL_SCREEN),
// and the snapshot (QUAVERMILL_SNAPSHOT, checked when it was read).
void ApplyScreenSettings() {
  hostKeyboard = true;
  const HostSettings& s = Settings();
  VgaChoosePresenter(s.screen, s.display);
  if (!s.snapshotPath.empty()) VgaSetSnapshot(s.snapshotPath.c_str(), s.snapshotAtEnd, s.snapshotAt, s.snapshotHold);
}

}  // namespace pc
