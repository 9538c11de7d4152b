// The host settings table. Each row is one environment variable: its name,
// its values and default as the README lists them, and its parser. Nothing
// else in the program reads the environment (SDL reads its own SDL_*
// variables, and the display's, when the audio device or the window opens;
// libpulse PULSE_LATENCY_MSEC, which the audio host end sets when unset).
#include "pc/private/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseOutput(const std::string& text, HostSettings& s, std::string* error) {
  return ParseOutputSetting(text, s.output, error);
}

bool ParseBlasterRow(const std::string& text, HostSettings& s, std::string* error) {
  return ParseBlaster(text.c_str(), s.card, error);
}

bool ParseCard(const std::string& text, HostSettings& s, std::string* error) {
  const std::string word = Lower(text);
  if (word == "none") {
    s.card.present = false;
  } else if (!word.empty() && word != "sb") {
    return RefuseSetting(error, "QUAVERMILL_CARD: \"" + Printable(text) + "\" is not none or sb");
  }
  return true;
}

bool ParseKeys(const std::string& text, HostSettings& s, std::string* error) {
  if (!ParseKeyScript(text, error)) return false;
  s.keys = text;
  return true;
}

// PATH@SAMPLES, or PATH alone for the screen as play leaves it. Whether the
// path can be written is the writer's to check, when the machine starts.
bool ParseSnapshot(const std::string& text, HostSettings& s, std::string* error) {
  if (text.empty()) return true;
  std::string path = text;
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    path = text.substr(0, at);
    if (!ParseCount(text.substr(at + 1), s.snapshotAt))
      return RefuseSetting(error, "QUAVERMILL_SNAPSHOT: \"" + Printable(text.substr(at + 1)) +
                                      "\" is not a sample count (PATH@SAMPLES)");
    s.snapshotAtEnd = false;
  }
  if (path.empty()) return RefuseSetting(error, "QUAVERMILL_SNAPSHOT: no file name (PATH@SAMPLES)");
  s.snapshotPath = path;
  return true;
}

bool ParseScreen(const std::string& text, HostSettings& s, std::string* error) {
  const Presenter* presenter = FindPresenter(text);
  if (!presenter)
    return RefuseSetting(error, "QUAVERMILL_SCREEN: \"" + Printable(text) + "\" is not " + PresenterNames());
  s.screen = presenter;
  return true;
}

// A variable taken as it is (a folder, a terminal's name).
template <std::string HostSettings::*field>
bool TakeText(const std::string& text, HostSettings& s, std::string*) {
  s.*field = text;
  return true;
}

// A switch: on when set to anything.
template <bool HostSettings::*field>
bool TakeSwitch(const std::string& text, HostSettings& s, std::string*) {
  s.*field = !text.empty();
  return true;
}

// Read by SDL when the window opens; here only whether there is one at all,
// so that the fallback can say so plainly.
bool ParseDisplay(const std::string& text, HostSettings& s, std::string*) {
  if (!text.empty()) s.display = true;
  return true;
}

// How many times a render plays through a jump back to a row already
// played: 1 ends at the first, "forever" never. 0 passes would be no song
// at all, so it is refused rather than read as a synonym. White space around
// the value and one "+" are taken, as the rate option and BLASTER take them;
// a count past what the counter holds is refused as too large, not as
// no number.
bool ParsePasses(const std::string& text, HostSettings& s, std::string* error) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0, end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  std::string value = text.substr(begin, end - begin);
  if (value.empty()) return true;
  if (Lower(value) == "forever") {
    s.passes = kPassesForever;
    return true;
  }
  const std::string quoted = "QUAVERMILL_PASSES: \"" + Printable(text) + "\" ";
  std::string digits = value[0] == '+' ? value.substr(1) : value;
  const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (!allDigits) return RefuseSetting(error, quoted + "is not a number of passes (1 or more) or forever");
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));  // leading zeros
  uint64_t n = 0;
  if (digits.size() > 10 || !ParseCount(digits, n) || n > UINT32_MAX)
    return RefuseSetting(error, quoted + "is too large (at most 4294967295, or forever)");
  if (n == 0) return RefuseSetting(error, quoted + "is not a number of passes (1 or more) or forever");
  s.passes = static_cast<uint32_t>(n);
  return true;
}

// libpulse reads it itself; the audio end needs to know the user's value
// (for the device's delay) and sets its own only when there is none. A value
// that is no number is left to libpulse, as if unset here.
bool ParsePulseLatency(const std::string& text, HostSettings& s, std::string*) {
  s.pulseLatencyMs = std::atof(text.c_str());
  return true;
}

constexpr std::array kTable{
    SettingRow{"QUAVERMILL_OUTPUT",
               "`device` (the audio device, through libpulse or SDL2), `wav:PATH`, `raw:PATH` (headerless bytes), "
               "`null` (nothing; for timing)",
               "`device`", &ParseOutput},
    SettingRow{"BLASTER", "the usual `A220 I5 D1` form: port 210..260, IRQ line, DMA channel", "`A220 I5 D1`",
               &ParseBlasterRow},
    SettingRow{"QUAVERMILL_CARD", "`none` removes the sound card (the start-up then fails with status 2); `sb`", "`sb`",
               &ParseCard},
    SettingRow{"QUAVERMILL_KEYS",
               "scripted keys, `SAMPLES:KEY,...`: each KEY (a character, or `Esc`, `F1`, `Down`) is pressed once the "
               "card has played SAMPLES samples, e.g. `QUAVERMILL_KEYS=660000:Esc`; a render acts on it at that "
               "sample, not at the end of the half the card is playing",
               "the terminal", &ParseKeys},
    SettingRow{"QUAVERMILL_PASSES",
               "how many times a render (every output but `device`) plays through a jump back to a row already played: "
               "`1` ends at the first, `N` at the N-th (up to 4294967295; spaces around it and a leading \"+\" are "
               "taken), `forever` plays on until a key or the size limit",
               "`1`", &ParsePasses},
    SettingRow{"QUAVERMILL_SNAPSHOT",
               "`PATH@SAMPLES`: a 640x400 PNG of the screen as the card plays sample SAMPLES (`PATH` alone: the screen "
               "as play ends)",
               "none", &ParseSnapshot},
    SettingRow{"QUAVERMILL_SCREEN",
               "where the screen is shown: `auto` (the terminal, in its pixels where it can show them, else in its "
               "cells), `pixels` (the terminal's pixels, even where it did not answer), `terminal` (the terminal's "
               "cells), `window` (a window of its own, below), `none`; the terminal only when stdout is one; any case",
               "`auto`", &ParseScreen},
    SettingRow{"QUAVERMILL_SNAPSHOT_HOLD",
               "any value: once the snapshot is taken, the screen (terminal or window) keeps showing its picture; for "
               "laying a capture of the window over the PNG",
               "off", &TakeSwitch<&HostSettings::snapshotHold>},
    SettingRow{"DISPLAY",
               "the X desktop the window opens on (read by SDL); with neither it nor `WAYLAND_DISPLAY`, a window "
               "setting falls back to the terminal",
               "none", &ParseDisplay},
    SettingRow{"WAYLAND_DISPLAY", "the Wayland desktop the window opens on (read by SDL)", "none", &ParseDisplay},
    SettingRow{"QUAVERMILL_AUDIO_STATS",
               "any value: one line of the audio device's figures (libpulse's requests or SDL's callbacks) on stderr "
               "at the end",
               "off", &TakeSwitch<&HostSettings::audioStats>},
    // Unset or pulseaudio: libpulse first, SDL2 when no server answers; any
    // other driver: SDL2 with it (SDL reads it itself).
    SettingRow{"SDL_AUDIODRIVER",
               "unset or `pulseaudio`: the player's own libpulse output, SDL2 when no PulseAudio server answers; any "
               "other of SDL's drivers (`pipewire`, `alsa`, `dummy`, ...): SDL2 with that driver",
               "libpulse, else SDL's choice", &TakeText<&HostSettings::sdlAudioDriver>},
    // libpulse's; the audio host end sets SDL's when unset (pc/host/audio.cpp).
    SettingRow{"PULSE_LATENCY_MSEC",
               "the stream's length in ms through a PulseAudio server (see \"Without an audio device\")",
               "`500` (libpulse), `150` (SDL)", &ParsePulseLatency},
    SettingRow{"HOME", "your home folder, for a leading `~` in a module name", "the password database's",
               &TakeText<&HostSettings::home>},
    SettingRow{"TERM", "the terminal's terminfo name, for its colours and keys", "8 colours",
               &TakeText<&HostSettings::term>},
    SettingRow{"COLORTERM", "`truecolor` or `24bit`: the terminal shows 24-bit colour (not trusted inside GNU screen)",
               "terminfo's answer", &TakeText<&HostSettings::colorTerm>},
    // Neither passes pixels on: the screen keeps its cells there unless forced.
    SettingRow{"TMUX",
               "set by tmux: the player is inside it, so the screen keeps its cells unless `QUAVERMILL_SCREEN=pixels`",
               "none", &TakeSwitch<&HostSettings::insideTmux>},
    SettingRow{"STY",
               "set by GNU screen: the player is inside it, so an inherited `COLORTERM` is not trusted and the screen "
               "keeps its cells unless `QUAVERMILL_SCREEN=pixels`",
               "none", &TakeSwitch<&HostSettings::insideScreen>},
    SettingRow{"NO_COLOR", "any value but empty: the screen without colour codes", "colours",
               &TakeSwitch<&HostSettings::noColour>},
    SettingRow{"LC_ALL",
               "the locale; one that is not UTF-8 (`C`, `POSIX`, `en_US.ISO-8859-1`) gets the screen in ASCII shapes",
               "`LC_CTYPE`'s", &TakeText<&HostSettings::localeAll>},
    SettingRow{"LC_CTYPE", "the locale, when `LC_ALL` is unset", "`LANG`'s", &TakeText<&HostSettings::localeCtype>},
    SettingRow{"LANG", "the locale, when neither of the above is set", "UTF-8", &TakeText<&HostSettings::lang>},
};

HostSettings& Current() {
  static HostSettings settings;
  return settings;
}

}  // namespace

std::span<const SettingRow> SettingTable() { return kTable; }

bool LocaleIsUtf8(const HostSettings& settings) {
  const std::string* named = nullptr;
  for (const std::string* value : {&settings.localeAll, &settings.localeCtype, &settings.lang})
    if (!value->empty()) {
      named = value;
      break;
    }
  if (!named) return true;
  const std::string word = Lower(*named);
  return word.find("utf-8") != std::string::npos || word.find("utf8") != std::string::npos;
}

bool ReadHostSettings(std::string* error) {
  HostSettings settings;
  for (const SettingRow& row : kTable) {
    const char* value = std::getenv(row.name);
    if (!row.parse(value ? value : "", settings, error)) return false;
  }
  Current() = std::move(settings);
  return true;
}

const HostSettings& Settings() { return Current(); }
HostSettings& MutableSettings() { return Current(); }

bool RefuseSetting(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

bool ParseCount(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace pc
