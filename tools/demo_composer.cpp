// The demo module: "Quavermill Demo", about a minute in A minor at 126 bpm.
//
// Channels: 0 drums, 1 bass, 2 chords (arpeggio), 3 lead.
// A row is a sixteenth note (speed 6: 6/50.5 s), a measure is 16 rows, a
// pattern four measures. The song:
//
//   pos 0  pattern 0  intro     Am  F   C   G     pad swells in, soft drums
//   pos 1  pattern 1  verse     Am  F   C   G
//   pos 2  pattern 2  verse 2   Am  F   C   G/2   breaks (D08) after half a bar
//   pos 3  pattern 3  bridge    G/2 Dm  Em  E     entered at row 8, jumps (B05)
//   pos 4  pattern 1  (never played: the jump passes it)
//   pos 5  pattern 4  chorus    F   G   Am  Am
//   pos 6  pattern 5  chorus 2  F   G   E   E
//   pos 7  pattern 1  verse again
//   pos 8  pattern 6  outro     F   G   Am  Am    slows down (F07, F08), fades
//
// The break D08 leaves verse 2 at row 55 and enters the bridge at row 8, so
// the two half measures of G join into one. Parameters below 10 mean the same
// row whether a player reads D's parameter as a number or as two decimal
// digits. The only jump goes forward, so the song ends after position 8.
//
// Samples are tuned so that a 32-byte cycle played at C-2 (period 428,
// 8363 Hz) is middle C. The loader plays 2 bytes less of every sample and
// loop than the file holds, so each loop holds whole cycles in its first
// (length - 2) bytes and repeats its first two bytes after them.
#include "demo_composer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace demo {
namespace {

constexpr std::array<uint16_t, 36> kPeriods = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                               428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                               214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// ---------------------------------------------------------------------------
// Deterministic arithmetic. The committed file must match a fresh composition
// on any host, so the synthesis uses only + - * / on doubles (exactly
// rounded everywhere) instead of the C library's sin and exp.

constexpr double kPi = 3.14159265358979323846;

double Sine(double x) {
  x = std::fmod(x, 2 * kPi);  // fmod is exact
  if (x > kPi) x -= 2 * kPi;
  if (x < -kPi) x += 2 * kPi;
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 9; ++k) {
    term *= -x2 / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

double Exp(double x) {
  // Halve until small, sum the series, square back.
  int halvings = 0;
  while (x > 0.5 || x < -0.5) {
    x /= 2;
    ++halvings;
  }
  double term = 1, sum = 1;
  for (int k = 1; k <= 14; ++k) {
    term *= x / k;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double Next() {  // -1 .. 1
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// Low-pass [1 2 1]/4 applied around a ring, so a loop stays seamless.
void SmoothRing(std::vector<double>& v, int passes) {
  const size_t n = v.size();
  for (int p = 0; p < passes; ++p) {
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = (v[(i + n - 1) % n] + 2 * v[i] + v[(i + 1) % n]) / 4;
    v = out;
  }
}

// Full scale: the mixer averages four channels, so every sample peaks at 127.
std::vector<int8_t> ToBytes(const std::vector<double>& v) {
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  std::vector<int8_t> out;
  out.reserve(v.size());
  for (double x : v) {
    const double scaled = peak > 0 ? x * 127.0 / peak : 0.0;
    out.push_back(static_cast<int8_t>(std::clamp(std::floor(scaled + 0.5), -127.0, 127.0)));
  }
  return out;
}

struct SampleDef {
  std::string name;
  std::vector<int8_t> data;  // even length
  uint8_t volume = 0;
  uint16_t loopStartWords = 0;
  uint16_t loopLengthWords = 1;  // 1 = no loop
};

// A loop of whole cycles at the end of `body`: appends the two bytes that the
// loader drops, so the loop plays seamlessly.
SampleDef Looped(std::string name, std::vector<int8_t> body, size_t loopStart, uint8_t volume) {
  SampleDef s;
  s.name = std::move(name);
  const size_t loopBytes = body.size() - loopStart;
  body.push_back(body[loopStart]);
  body.push_back(body[loopStart + 1]);
  s.data = std::move(body);
  s.volume = volume;
  s.loopStartWords = static_cast<uint16_t>(loopStart / 2);
  s.loopLengthWords = static_cast<uint16_t>(loopBytes / 2 + 1);
  return s;
}

SampleDef OneShot(std::string name, std::vector<int8_t> body, uint8_t volume) {
  SampleDef s;
  s.name = std::move(name);
  if (body.size() % 2) body.push_back(0);
  s.data = std::move(body);
  s.volume = volume;
  return s;
}

// Drums are played at C-3 (16726 Hz) for their high end.
constexpr double kDrumRate = 16726.0;

SampleDef Kick() {
  const int n = 5800;
  std::vector<double> v(n);
  Noise noise(0x4b49434bu);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / kDrumRate;
    const double freq = 46 + 120 * Exp(-t / 0.03);
    phase += 2 * kPi * freq / kDrumRate;
    double x = Sine(phase) * Exp(-t / 0.2);
    if (i < 40) x += noise.Next() * 0.4 * (1 - i / 40.0);
    v[i] = x * 1.6 / (1 + std::fabs(x * 0.6));  // a little drive
  }
  return OneShot("kick (sine sweep)", ToBytes(v), 64);
}

SampleDef Snare() {
  const int n = 3800;
  std::vector<double> v(n);
  Noise noise(0x534e4152u);
  double phase = 0, last = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / kDrumRate;
    phase += 2 * kPi * (170 + 60 * Exp(-t / 0.015)) / kDrumRate;
    const double hiss = 0.6 * noise.Next() + 0.4 * last;
    last = hiss;
    v[i] = 0.7 * Sine(phase) * Exp(-t / 0.04) + 1.0 * hiss * Exp(-t / 0.07);
  }
  return OneShot("snare (noise + tone)", ToBytes(v), 64);
}

SampleDef Hihat() {
  const int n = 1400;
  std::vector<double> v(n);
  Noise noise(0x48415421u);
  double last = 0;
  for (int i = 0; i < n; ++i) {
    const double x = noise.Next();
    v[i] = (x - last) * Exp(-(i / kDrumRate) / 0.02);  // differenced: only the hiss
    last = x;
  }
  return OneShot("hihat (noise)", ToBytes(v), 40);
}

// Saw and square in one, 64-byte cycles (C-1 = 65 Hz), with a closing filter
// and a fall to a sustained last cycle, which loops.
SampleDef Bass() {
  const int cycle = 64, decayCycles = 40;
  std::vector<double> v;
  for (int c = 0; c <= decayCycles; ++c) {
    const double cutoff = 2 + 16 * Exp(-c / 8.0);
    const double level = 0.5 + 0.5 * Exp(-c / 12.0);
    for (int i = 0; i < cycle; ++i) {
      double x = 0;
      for (int h = 1; h <= 24; ++h) {
        const double r = h / cutoff;
        x += ((h % 2) ? 1.0 : 0.55) / h / (1 + r * r * r * r) * Sine(2 * kPi * h * i / cycle);
      }
      v.push_back(x * level);
    }
  }
  return Looped("bass (saw + square)", ToBytes(v), static_cast<size_t>(decayCycles * cycle), 64);
}

// Three saws 1/128 apart in pitch plus one an octave down: whole cycles in
// the 4096-byte loop, so the chorus beats without a seam.
SampleDef Pad() {
  const int n = 4096;
  std::vector<double> v(n);
  const int cycles[] = {127, 128, 129, 64};
  const double weight[] = {1.0, 1.0, 1.0, 0.6};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) {
      const double phase = static_cast<double>((i * cycles[k]) % n) / n;
      v[i] += weight[k] * (2 * phase - 1);
    }
  SmoothRing(v, 3);
  return Looped("pad (3 saws, chorus)", ToBytes(v), 0, 52);
}

// Pulse with its width swept once round the loop.
std::vector<double> PulseLoop(int cycles, double width, double sweep) {
  const int cycle = 32;
  std::vector<double> v(static_cast<size_t>(cycles * cycle));
  for (int c = 0; c < cycles; ++c) {
    const double duty = (width + sweep * Sine(2 * kPi * c / cycles)) * cycle;
    for (int i = 0; i < cycle; ++i) {
      const double high = std::clamp(duty - i, 0.0, 1.0);  // part of this byte below the edge
      v[static_cast<size_t>(c * cycle + i)] = 2 * high - 1;
    }
  }
  double mean = 0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  for (double& x : v) x -= mean;
  return v;
}

SampleDef Lead() {
  std::vector<double> v = PulseLoop(64, 0.3, 0.14);
  SmoothRing(v, 1);
  return Looped("lead (pulse, pwm)", ToBytes(v), 0, 56);
}

// Same layout as the lead, so a held note can switch between them.
SampleDef LeadSoft() {
  std::vector<double> v = PulseLoop(64, 0.5, 0.0);
  SmoothRing(v, 4);
  return Looped("lead soft (square)", ToBytes(v), 0, 56);
}

// ---------------------------------------------------------------------------
// Note text.

[[noreturn]] void Fail(const std::string& line, const std::string& why) {
  throw std::invalid_argument("demo note text: " + why + " in \"" + line + "\"");
}

int Decimal(const std::string& s, const std::string& line) {
  if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    Fail(line, "bad number \"" + s + "\"");
  return std::stoi(s);
}

int HexDigit(char c, const std::string& line) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  Fail(line, std::string("bad hex digit '") + c + "'");
}

// Sample numbers: 01 kick, 02 snare, 03 hihat, 04 bass, 05 pad, 06 lead,
// 07 soft lead. Drums always play at C-3.

// --- drums (channel 0) -----------------------------------------------------
constexpr const char* kDrumsIntro = R"(
00 C-3 01 F06   ; the start speed, set once more for players that differ
04 C-3 03 C10
08 C-3 01 ...
12 C-3 03 C18
14 C-3 03 C0C
)";
constexpr const char* kDrumsIntroBar = R"(
00 C-3 01 ...
04 C-3 03 C10
08 C-3 01 ...
12 C-3 03 C18
14 C-3 03 C0C
)";
constexpr const char* kDrumsIntroLast = R"(
00 C-3 01 ...
04 C-3 03 C10
08 C-3 01 ...
10 C-3 03 C14
12 C-3 02 C20
14 C-3 02 C30
15 C-3 02 C40
)";
constexpr const char* kBeat = R"(
00 C-3 01 ...
02 C-3 03 C18
04 C-3 02 ...
06 C-3 03 C20
07 C-3 03 C0C
08 C-3 01 ...
10 C-3 01 C30
12 C-3 02 ...
14 C-3 03 C28
)";
constexpr const char* kFill = R"(
00 C-3 01 ...
02 C-3 03 C18
04 C-3 02 ...
06 C-3 03 C20
08 C-3 01 ...
10 C-3 02 C20
11 C-3 02 C28
12 A-2 02 C30
13 B-2 02 C38
14 C-3 02 C40
15 D-3 02 C40
)";
constexpr const char* kDrumsSlow = R"(
00 C-3 01 F07   ; the outro slows down
02 C-3 03 C18
04 C-3 02 ...
06 C-3 03 C20
08 C-3 01 ...
10 C-3 01 C30
12 C-3 02 ...
14 C-3 02 C30
15 C-3 02 C38
)";
constexpr const char* kDrumsEnd = R"(
00 C-3 01 F08   ; and more for the last bar
04 C-3 03 C10
08 C-3 03 C08
)";

// --- bass (channel 1) ------------------------------------------------------
constexpr const char* kBassHoldA = R"(
00 A-1 04 ...
08 A-2 04 ...
12 A-1 04 ...
)";
constexpr const char* kBassHoldF = R"(
00 F-1 04 ...
08 F-2 04 ...
12 F-1 04 ...
)";
constexpr const char* kBassHoldC = R"(
00 C-1 04 ...
08 C-2 04 ...
12 C-1 04 ...
)";
constexpr const char* kBassHoldG = R"(
00 G-1 04 ...
08 G-2 04 ...
12 G-1 04 ...
14 E-1 04 ...
)";
constexpr const char* kBassA = R"(
00 A-1 04 ...
03 A-1 04 ...
06 A-2 04 ...
08 A-1 04 ...
10 A-1 04 ...
12 G-1 04 ...
14 E-1 04 ...
)";
constexpr const char* kBassF = R"(
00 F-1 04 ...
03 F-1 04 ...
06 F-2 04 ...
08 F-1 04 ...
10 F-1 04 ...
12 E-1 04 ...
14 C-1 04 ...
)";
constexpr const char* kBassC = R"(
00 C-1 04 ...
03 C-1 04 ...
06 C-2 04 ...
08 C-1 04 ...
10 C-1 04 ...
12 D-1 04 ...
14 E-1 04 ...
)";
constexpr const char* kBassG = R"(
00 G-1 04 ...
03 G-1 04 ...
06 G-2 04 ...
08 G-1 04 ...
10 G-1 04 ...
12 A-1 04 ...
14 B-1 04 ...
)";
constexpr const char* kBassDm = R"(
00 D-1 04 ...
03 D-1 04 ...
06 D-2 04 ...
08 D-1 04 ...
10 D-1 04 ...
12 F-1 04 ...
14 A-1 04 ...
)";
constexpr const char* kBassEm = R"(
00 E-1 04 ...
03 E-1 04 ...
06 E-2 04 ...
08 E-1 04 ...
10 E-1 04 ...
12 G-1 04 ...
14 B-1 04 ...
)";
constexpr const char* kBassERise = R"(
00 E-1 04 ...
03 E-1 04 ...
06 E-2 04 ...
08 E-1 04 ...
10 E-1 04 ...
12-15 E-1 04 104   ; slides up into the chorus
)";
constexpr const char* kBassE = R"(
00 E-1 04 ...
03 E-1 04 ...
06 E-2 04 ...
08 E-1 04 ...
10 E-1 04 ...
12 G#1 04 ...
14 B-1 04 ...
)";
constexpr const char* kBassEnd = R"(
00 A-1 04 ...
08 ... .. C30   ; set volume steps down to silence
10 ... .. C20
12 ... .. C10
14 ... .. C00
)";

// --- chords (channel 2): arpeggios 037 minor, 047 major ----------------------
constexpr const char* kPadSwell = R"(
00 A-1 05 C04
01-08 ... .. A10   ; fades in
)";
constexpr const char* kPadAm = "00-15 A-1 05 037";
constexpr const char* kPadF = "00-15 F-1 05 047";
constexpr const char* kPadC = "00-15 C-2 05 047";
constexpr const char* kPadG = "00-15 G-1 05 047";
constexpr const char* kPadDm = "00-15 D-2 05 037";
constexpr const char* kPadEm = "00-15 E-1 05 037";
constexpr const char* kPadE = "00-15 E-1 05 047";
constexpr const char* kPadEnd = R"(
00-07 A-1 05 037
08-15 ... .. A01   ; the last chord fades out
)";

// --- lead (channel 3): 4C1 is vibrato, 3xx glides, 1xx/2xx bend -------------
constexpr const char* kSilent = "";
constexpr const char* kLeadPickup = R"(
12 E-2 07 ...
14 G-2 07 ...
)";
constexpr const char* kVerse1a = R"(
00 A-2 06 ...
04 C-3 06 ...
06 E-3 06 ...
07-11 ... .. 4C1
12 D-3 06 ...
14 C-3 06 ...
)";
constexpr const char* kVerse1b = R"(
00 C-3 06 ...
01-05 ... .. 4C1
06 A-2 06 ...
08 C-3 06 ...
10 F-3 06 ...
11-13 ... .. 4C1
14 E-3 06 ...
)";
constexpr const char* kVerse1c = R"(
00 G-2 06 ...
02 C-3 06 ...
04 E-3 06 ...
06 G-3 06 ...
07-09 ... .. 4C1
10 E-3 06 ...
12 D-3 06 ...
14 C-3 06 ...
)";
constexpr const char* kVerse1d = R"(
00 D-3 06 ...
01-07 ... .. 4C1
08 B-2 06 ...
10-12 G-3 .. 308   ; glides up to G
13-15 ... .. 202   ; and falls away
)";
constexpr const char* kVerse2a = R"(
00 E-3 06 ...
02 E-3 06 ...
04 D-3 06 ...
06 C-3 06 ...
08 B-2 06 ...
10 C-3 06 ...
12 A-2 06 ...
13-15 ... .. 4C1
)";
constexpr const char* kVerse2b = R"(
00 A-2 06 ...
02 C-3 06 ...
04-06 F-3 .. 306
07-11 ... .. 4C1
12 E-3 06 ...
14 C-3 06 ...
)";
constexpr const char* kVerse2c = R"(
00 D-3 06 ...
02 E-3 06 ...
04 G-3 06 ...
05-09 ... .. 4C1
10 A-3 06 ...
12 G-3 06 ...
14 E-3 06 ...
)";
constexpr const char* kVerse2d = R"(
00 D-3 06 ...
01-06 ... .. 4C1
07 ... .. D08      ; on to row 8 of the bridge
)";
constexpr const char* kBridgea = R"(
08 B-2 07 ...      ; rows 0-7 are passed over by the break
10 C-3 07 ...
12 D-3 07 ...
14 B-2 07 ...
)";
constexpr const char* kBridgeb = R"(
00 F-3 07 ...
01-07 ... .. 4C1
08 ... 06 ...      ; the held note turns bright: new sample, no new note
09-11 ... .. 4C1
12 E-3 06 ...
14 D-3 06 ...
)";
constexpr const char* kBridgec = R"(
00 E-3 07 ...
01-07 ... .. 4C1
08 ... 06 ...
09-11 ... .. 4C1
12 G-3 06 ...
14 F#3 06 ...
)";
constexpr const char* kBridged = R"(
00 G#3 06 ...
01-07 ... .. 4C1
08 E-3 06 ...
09-14 ... .. 102   ; rises
15 ... .. B05      ; jump to the chorus
)";
constexpr const char* kChorusa = R"(
00 C-3 06 ...
02 F-3 06 ...
04 A-3 06 ...
05-07 ... .. 4C1
08 G-3 06 ...
10 F-3 06 ...
12 E-3 06 ...
13-15 ... .. 4C1
)";
constexpr const char* kChorusb = R"(
00 D-3 06 ...
02 G-3 06 ...
04 B-3 06 ...
05-07 ... .. 4C1
08 A-3 06 ...
10 G-3 06 ...
12 D-3 06 ...
13-15 ... .. 4C1
)";
constexpr const char* kChorusc = R"(
00 E-3 06 ...
01-07 ... .. 4C1
08 C-3 06 ...
10 E-3 06 ...
12 A-3 06 ...
13-15 ... .. 4C1
)";
constexpr const char* kChorusd = R"(
00 A-3 06 ...
01-05 ... .. 4C1
06 G-3 06 ...
08-09 E-3 .. 306   ; glides down
10-13 ... .. 4C1
14-15 ... .. A04   ; fades
)";
constexpr const char* kChorus2c = R"(
00 G#3 06 ...
01-07 ... .. 4C1
08 B-3 06 ...
10 G#3 06 ...
12 E-3 06 ...
14 D-3 06 ...
)";
constexpr const char* kChorus2d = R"(
00 E-3 06 ...
01-07 ... .. 4C1
08 D-3 06 ...
10 B-2 06 ...
12 G#2 06 ...
14 B-2 06 ...
)";
constexpr const char* kOutroa = R"(
00 A-2 06 ...
01-05 ... .. 4C1
06 C-3 06 ...
08 F-3 06 ...
10 E-3 06 ...
12 C-3 06 ...
14 A-2 06 ...
)";
constexpr const char* kOutrob = R"(
00 B-2 06 ...
01-05 ... .. 4C1
06 D-3 06 ...
08 G-3 06 ...
10 F-3 06 ...
12 D-3 06 ...
14 B-2 06 ...
)";
constexpr const char* kOutroc = R"(
00 C-3 06 ...
01-03 ... .. 4C1
04 B-2 06 ...
06 A-2 06 ...
08-09 E-3 .. 308
10-15 ... .. 4C1
)";
constexpr const char* kOutrod = R"(
00 A-2 06 ...
01-07 ... .. 4C1
08-15 ... .. A02   ; fades out
)";

// A pattern: for each channel its four measures.
using PatternPlan = std::array<std::array<const char*, 4>, 4>;

const std::array<PatternPlan, 7> kPatterns = {{
    // 0 intro
    {{{kDrumsIntro, kDrumsIntroBar, kDrumsIntroBar, kDrumsIntroLast},
      {kBassHoldA, kBassHoldF, kBassHoldC, kBassHoldG},
      {kPadSwell, kPadF, kPadC, kPadG},
      {kSilent, kSilent, kSilent, kLeadPickup}}},
    // 1 verse
    {{{kBeat, kBeat, kBeat, kFill},
      {kBassA, kBassF, kBassC, kBassG},
      {kPadAm, kPadF, kPadC, kPadG},
      {kVerse1a, kVerse1b, kVerse1c, kVerse1d}}},
    // 2 verse 2, broken off after half of its last bar
    {{{kBeat, kBeat, kBeat, kBeat},
      {kBassA, kBassF, kBassC, kBassG},
      {kPadAm, kPadF, kPadC, kPadG},
      {kVerse2a, kVerse2b, kVerse2c, kVerse2d}}},
    // 3 bridge, entered at row 8
    {{{kBeat, kBeat, kBeat, kFill},
      {kBassG, kBassDm, kBassEm, kBassERise},
      {kPadG, kPadDm, kPadEm, kPadE},
      {kBridgea, kBridgeb, kBridgec, kBridged}}},
    // 4 chorus
    {{{kBeat, kBeat, kBeat, kFill},
      {kBassF, kBassG, kBassA, kBassA},
      {kPadF, kPadG, kPadAm, kPadAm},
      {kChorusa, kChorusb, kChorusc, kChorusd}}},
    // 5 chorus 2
    {{{kBeat, kBeat, kBeat, kFill},
      {kBassF, kBassG, kBassE, kBassE},
      {kPadF, kPadG, kPadE, kPadE},
      {kChorusa, kChorusb, kChorus2c, kChorus2d}}},
    // 6 outro
    {{{kBeat, kBeat, kDrumsSlow, kDrumsEnd},
      {kBassF, kBassG, kBassA, kBassEnd},
      {kPadF, kPadG, kPadAm, kPadEnd},
      {kOutroa, kOutrob, kOutroc, kOutrod}}},
}};

constexpr std::array<uint8_t, 9> kOrder = {0, 1, 2, 3, 1, 4, 5, 1, 6};

// Record names: the seven instruments, then a few lines of credits.
std::vector<SampleDef> Samples() {
  std::vector<SampleDef> s = {Kick(), Snare(), Hihat(), Bass(), Pad(), Lead(), LeadSoft()};
  for (const char* line : {"", "Quavermill Demo", "composed in C++ by", "tools/compose_demo.cpp", "every sound is made",
                           "from waveforms and", "noise: no recordings", "A minor, 126 bpm"}) {
    SampleDef credit;
    credit.name = line;
    s.push_back(credit);
  }
  return s;
}

void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width && i < text.size(); ++i) out[at + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

uint16_t NotePeriod(std::string_view name) {
  static constexpr std::string_view kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name.size() == 3 && name[2] >= '1' && name[2] <= '3')
    for (int semitone = 0; semitone < 12; ++semitone)
      if (name.substr(0, 2) == kNames[semitone]) return kPeriods[static_cast<size_t>((name[2] - '1') * 12 + semitone)];
  throw std::invalid_argument("demo note text: bad note \"" + std::string(name) + "\"");
}

Measure ParseMeasure(std::string_view text) {
  Measure measure{};
  std::array<bool, 16> written{};
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::string content = line.substr(0, line.find(';'));
    std::istringstream fields(content);
    std::string rows, note, sample, effect, extra;
    if (!(fields >> rows)) continue;  // blank or comment only
    if (!(fields >> note >> sample >> effect) || (fields >> extra)) Fail(line, "expected ROW NOTE SAMPLE EFFECT");

    const size_t dash = rows.find('-');
    const int first = Decimal(rows.substr(0, dash), line);
    const int last = dash == std::string::npos ? first : Decimal(rows.substr(dash + 1), line);
    if (first > 15 || last > 15 || last < first) Fail(line, "rows outside 00..15");

    NoteCell cell;
    if (note != "..." && note != "---") cell.period = NotePeriod(note);
    if (sample != "..") {
      const int number = Decimal(sample, line);
      if (number < 1 || number > 31) Fail(line, "sample outside 01..31");
      cell.sample = static_cast<uint8_t>(number);
    }
    if (effect != "...") {
      if (effect.size() != 3) Fail(line, "effect must be three hex digits");
      cell.effect = static_cast<uint8_t>(HexDigit(effect[0], line));
      cell.param = static_cast<uint8_t>(HexDigit(effect[1], line) * 16 + HexDigit(effect[2], line));
    }
    for (int row = first; row <= last; ++row) {
      if (written[static_cast<size_t>(row)]) Fail(line, "row written twice");
      written[static_cast<size_t>(row)] = true;
      NoteCell& target = measure[static_cast<size_t>(row)];
      if (row == first) {
        target = cell;
      } else {
        target.effect = cell.effect;
        target.param = cell.param;
      }
    }
  }
  return measure;
}

std::vector<uint8_t> ComposeDemoModule() {
  const std::vector<SampleDef> samples = Samples();
  const size_t patternCount = kPatterns.size();
  std::vector<uint8_t> out(1084 + 1024 * patternCount, 0);

  PutText(out, 0, "Quavermill Demo", 20);
  for (size_t r = 0; r < 31; ++r) {
    const size_t at = 20 + 30 * r;
    if (r >= samples.size()) {
      PutWord(out, at + 28, 1);
      continue;
    }
    const SampleDef& s = samples[r];
    PutText(out, at, s.name, 22);
    PutWord(out, at + 22, static_cast<uint16_t>(s.data.size() / 2));
    out[at + 24] = 0;  // finetune
    out[at + 25] = s.volume;
    PutWord(out, at + 26, s.loopStartWords);
    PutWord(out, at + 28, s.loopLengthWords);
  }
  out[950] = static_cast<uint8_t>(kOrder.size());
  out[951] = 127;
  std::copy(kOrder.begin(), kOrder.end(), out.begin() + 952);
  PutText(out, 1080, "M.K.", 4);

  for (size_t p = 0; p < patternCount; ++p)
    for (size_t channel = 0; channel < 4; ++channel)
      for (size_t m = 0; m < 4; ++m) {
        const Measure measure = ParseMeasure(kPatterns[p][channel][m]);
        for (size_t r = 0; r < 16; ++r) {
          const NoteCell& c = measure[r];
          const size_t at = 1084 + 1024 * p + (m * 16 + r) * 16 + channel * 4;
          out[at] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
          out[at + 1] = static_cast<uint8_t>(c.period & 0xFF);
          out[at + 2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
          out[at + 3] = c.param;
        }
      }

  for (const SampleDef& s : samples)
    for (int8_t b : s.data) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace demo
