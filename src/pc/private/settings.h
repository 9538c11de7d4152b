#pragma once
// The host settings: the stand-in PC's jumpers, read from the environment in
// one place (settings.cpp), one table row per variable.
#include <cstdint>
#include <span>
#include <string>

#include "pc/private/card.h"
#include "pc/private/machine.h"
#include "pc/private/presenters.h"
#include "pc/private/vga.h"

namespace pc {

// QUAVERMILL_PASSES=forever: a render plays through every jump back.
constexpr uint32_t kPassesForever = 0;

struct HostSettings {
  OutputChoice output;       // QUAVERMILL_OUTPUT
  CardSetup card;            // BLASTER, QUAVERMILL_CARD
  std::string keys;          // QUAVERMILL_KEYS, checked
  std::string snapshotPath;  // QUAVERMILL_SNAPSHOT: empty = none
  bool snapshotAtEnd = true;
  uint64_t snapshotAt = 0;
  bool snapshotHold = false;                    // QUAVERMILL_SNAPSHOT_HOLD
  const Presenter* screen = FindPresenter("");  // QUAVERMILL_SCREEN
  bool display = false;                         // DISPLAY or WAYLAND_DISPLAY set
  bool audioStats = false;                      // QUAVERMILL_AUDIO_STATS
  uint32_t passes = 1;                          // QUAVERMILL_PASSES: kPassesForever = no end
  std::string home;                             // HOME
  std::string sdlAudioDriver;                   // SDL_AUDIODRIVER: another than pulseaudio means SDL
  double pulseLatencyMs = 0;                    // PULSE_LATENCY_MSEC as the user set it; 0 = unset
  std::string term;                             // TERM
  std::string colorTerm;                        // COLORTERM
  bool insideScreen = false;                    // STY set: inside GNU screen
  bool insideTmux = false;                      // TMUX set: inside tmux
  bool noColour = false;                        // NO_COLOR set, not empty
  std::string localeAll, localeCtype, lang;     // LC_ALL, LC_CTYPE, LANG
};
// Whether the locale the three variables name (the first one set) has UTF-8
// as its character set. None set: yes, as nearly every terminal now is; the
// C and POSIX locales, and any other without UTF-8 in its name: no.
bool LocaleIsUtf8(const HostSettings& settings);

struct SettingRow {
  const char* name;
  // The README's table is made of these two (a test holds them alike): the
  // values taken and what an unset variable means, in the README's words.
  const char* values;
  const char* defaultValue;
  // Takes the variable's text (empty when unset) into the settings; false
  // with a one-line reason when it is malformed.
  bool (*parse)(const std::string& text, HostSettings& settings, std::string* error);
};
std::span<const SettingRow> SettingTable();

// Reads every row from the environment into the settings StartMachine uses.
// False with the first row's reason when one is malformed.
bool ReadHostSettings(std::string* error);
// The settings as last read (defaults before that, and in the tests).
const HostSettings& Settings();
HostSettings& MutableSettings();

// A parser's no: the one-line reason into *error (when asked for), false.
bool RefuseSetting(std::string* error, const std::string& reason);
// The parsers other parts of the stand-in use as well.
bool ParseCount(const std::string& text, uint64_t& value);  // decimal digits only, at most 18
bool ParseKeyScript(const std::string& text, std::string* error);

}  // namespace pc
