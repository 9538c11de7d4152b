// The stand-in PC as a whole: the host settings, the machine's clock
// (real time for the audio device, virtual time for files), halting, the
// delays and the PC speaker, and the signals that end the program.
//
// Virtual time: the card's DAC plays only when the program halts (the
// player's waits for a marker): each Halt() plays on to just after the next
// marker, one half of the play buffer. Delays and the beep take no time.
// A player that does not wait (its no-wait mode) is covered by the voice
// driver: a program that reads the card's clock many times without halting
// makes the card play on (voice.cpp), so scripted keys still come and every
// run ends; the file then holds the halves as the card found them.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "pc/bus.h"
#include "pc/card.h"
#include "pc/dos.h"
#include "pc/host/audio.h"
#include "pc/host/filesink.h"
#include "pc/host/keyboard.h"
#include "pc/host/terminal.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"
#include "pc/voice_dac.h"

namespace pc {
namespace {

// A halted CPU wakes at the latest on the BIOS timer's tick, about 55 ms;
// so does Halt(), which makes a lost wake-up cost a tick, never a hang.
constexpr auto kTickBound = std::chrono::milliseconds(55);

struct Machine {
  std::thread::id mainThread;
  OutputChoice output{OutputKind::Memory, {}};
  std::vector<uint8_t> captured;
  std::mutex capturedMutex;
  std::mutex haltMutex;
  std::condition_variable haltWake;
  bool wakePending = false;
  bool noDevice = false;
  std::string noDeviceReason;
  bool hooksRegistered = false;
};

Machine& M() {
  static Machine* m = new Machine;  // never destroyed: threads may outlive main
  return *m;
}

void CaptureSink(const uint8_t* samples, size_t n, uint8_t) {
  Machine& m = M();
  std::lock_guard lock(m.capturedMutex);
  m.captured.insert(m.captured.end(), samples, samples + n);
}

// A file that cannot be written (a full disk) ends the render at once with
// status 1 rather than go on into writes that fail; the exit hook finishes
// the file, keeps an existing one at PATH and says why.
void FileSink(const uint8_t* samples, size_t n, uint8_t tc) {
  host::FileSinkWrite(samples, n, tc);
  if (host::FileSinkFailed()) ExitProgram(1);
}

// A failure found only while finishing the file (its last flush) turns a
// normal end into status 1.
void FinishOutputHook() {
  FinishOutput();
  if (host::FileSinkFailed()) ExitProgram(1);
}

// Said only when something was to be heard: a run that ends before any
// sound (a bad module, no card) has nothing to say about the device.
std::atomic<bool> toneSounded{false};

void NoDeviceMessageHook() {
  Machine& m = M();
  if (!m.noDevice || !(DacEverStarted() || toneSounded.load())) return;
  const std::string line = "quavmill: no audio device found (" + Printable(m.noDeviceReason) +
                           "); played silently. Choose a device driver with SDL_AUDIODRIVER "
                           "(e.g. pulseaudio, pipewire, alsa) or write a file with "
                           "QUAVERMILL_OUTPUT=wav:FILE.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

[[noreturn]] void SettingError(const std::string& reason) {
  const std::string line = "quavmill: " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  ExitProgram(1);
}

// The signals the signal thread takes: the three that end the program, and
// the stop (Ctrl-Z) and continue of job control.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// Whether this process owns the terminal (a job brought back with "bg"
// does not, and must not take it).
bool InForeground() {
  const int fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken here, on
// a thread of their own, where ending the program through its exit hooks is
// safe: nothing the hooks need is held by a halted or mixing main thread for
// longer than one write. Ctrl-Z gives the terminal back and stops the whole
// program; when it goes on in the foreground, the terminal is taken again
// and redrawn.
void SignalThread() {
  const sigset_t set = EndingSignals();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    if (signo == SIGTSTP) {
      host::KeyboardSuspend();
      host::TerminalSuspend();
      // The stop itself is the default action of SIGTSTP, taken by this
      // thread alone, so that the shell sees the job stopped by it.
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTSTP);
      pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
      pthread_kill(pthread_self(), SIGTSTP);  // SIGCONT goes on from here
      pthread_sigmask(SIG_BLOCK, &stop, nullptr);
      // A process group without a shell's job control (orphaned: the
      // program run straight in a terminal window) is never stopped by
      // SIGTSTP, and no SIGCONT follows: take the terminal back at once.
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT)) {
        host::KeyboardResume();
        host::TerminalResume();
      }
    } else if (signo == SIGCONT) {
      if (InForeground()) {
        host::KeyboardResume();
        host::TerminalResume();
      }
    } else {
      ExitProgram(128 + signo);
    }
  }
}

// Builds the machine from a validated setting. Returns false with a reason
// when the output cannot be set up.
bool SetUp(const OutputChoice& output, const CardSetup& card, std::string* error) {
  Machine& m = M();
  m.mainThread = std::this_thread::get_id();
  ResetBus();
  SetUpCard(card);
  ResetVoiceDriver();
  {
    std::lock_guard lock(m.capturedMutex);
    m.captured.clear();
  }
  m.output = output;
  m.noDevice = false;
  switch (output.kind) {
    case OutputKind::Memory:
      SetVirtualSink(&CaptureSink);
      break;
    case OutputKind::Null:
      SetVirtualSink(nullptr);
      break;
    case OutputKind::Wav:
    case OutputKind::Raw:
      if (!host::OpenFileSink(output.path, output.kind == OutputKind::Wav, error)) return false;
      SetVirtualSink(&FileSink);
      break;
    case OutputKind::Device:
      SetVirtualSink(nullptr);
      if (!host::OpenAudio(&m.noDeviceReason)) {
        m.noDevice = true;
        host::StartSilentClock();
      }
      break;
  }
  return true;
}

}  // namespace

bool OnMainThread() { return std::this_thread::get_id() == M().mainThread; }

std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < 60; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (text.size() > 60) out += "...";
  return out;
}

bool ParseOutputSetting(const std::string& text, OutputChoice& choice, std::string* error) {
  std::string word = text.substr(0, text.find(':'));
  for (char& c : word) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  const bool hasPath = text.find(':') != std::string::npos;
  const std::string path = hasPath ? text.substr(text.find(':') + 1) : "";
  if (!hasPath && (word.empty() || word == "device")) {
    choice = {OutputKind::Device, {}};
  } else if (!hasPath && word == "null") {
    choice = {OutputKind::Null, {}};
  } else if (!hasPath && word == "memory") {
    choice = {OutputKind::Memory, {}};
  } else if (hasPath && (word == "wav" || word == "raw") && !path.empty()) {
    choice = {word == "wav" ? OutputKind::Wav : OutputKind::Raw, path};
  } else {
    if (error)
      *error = "QUAVERMILL_OUTPUT: \"" + Printable(text) + "\" is not device, null, wav:FILE or raw:FILE";
    return false;
  }
  return true;
}

void StartMachine() {
  Machine& m = M();
  // Before any thread exists, so that every thread inherits the mask.
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(SignalThread).detach();

  // Registered before anyone else's (the terminal's among them), so they
  // run after them: the message about the missing device comes last, on a
  // restored terminal, after the output has been finished.
  if (!m.hooksRegistered) {
    m.hooksRegistered = true;
    AtProgramExit(&NoDeviceMessageHook);
    AtProgramExit(&FinishOutputHook);
  }

  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::string error;
  OutputChoice output;
  if (!ParseOutputSetting(env("QUAVERMILL_OUTPUT"), output, &error)) SettingError(error);
  CardSetup card;
  if (!ParseBlaster(std::getenv("BLASTER"), card, &error)) SettingError(error);
  const std::string cardSetting = env("QUAVERMILL_CARD");
  if (cardSetting == "none") {
    card.present = false;
  } else if (!cardSetting.empty() && cardSetting != "sb") {
    SettingError("QUAVERMILL_CARD: \"" + Printable(cardSetting) + "\" is not none or sb");
  }
  if (!SetScriptedKeys(env("QUAVERMILL_KEYS"), &error)) SettingError(error);
  if (!ReadScreenSettings(&error)) SettingError(error);
  if (!SetUp(output, card, &error)) SettingError(error);
}

void ConfigureMachine(const MachineConfig& config) {
  CardSetup card;
  card.present = config.cardPresent;
  card.port = config.cardPort;
  card.irq = config.cardIrq;
  ConfigureMachine(config, card);
}

void ConfigureMachine(const MachineConfig& config, const CardSetup& card) {
  FinishOutput();
  OutputChoice output;
  std::string error;
  if (!ParseOutputSetting(config.output, output, &error)) output = {OutputKind::Memory, {}};
  SetScriptedKeys(config.keys, &error);
  if (!SetUp(output, card, &error)) {
    std::fprintf(stderr, "quavmill: %s\n", error.c_str());
    SetUp({OutputKind::Memory, {}}, card, &error);
  }
}

void FinishOutput() {
  Machine& m = M();
  switch (m.output.kind) {
    case OutputKind::Device:
      host::CloseAudio();
      break;
    case OutputKind::Wav:
    case OutputKind::Raw:
      // A failing status keeps PATH as it was; a signal's (128 + n) is a stop.
      host::FinishFileSink(DacEverStarted() && (EndingStatus() == 0 || EndingStatus() >= 128));
      break;
    default:
      break;
  }
}

const std::vector<uint8_t>& CapturedOutput() { return M().captured; }

bool VirtualTime() { return M().output.kind != OutputKind::Device; }

void Halt() {
  if (VirtualTime() && DacPlayToNextMarker() > 0) return;
  Machine& m = M();
  std::unique_lock lock(m.haltMutex);
  m.haltWake.wait_for(lock, kTickBound, [&] { return m.wakePending; });
  m.wakePending = false;
}

void Wake() {
  Machine& m = M();
  {
    std::lock_guard lock(m.haltMutex);
    m.wakePending = true;
  }
  m.haltWake.notify_all();
}

void DelayMs(unsigned ms) {
  if (VirtualTime()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void WaitOneSecond() { DelayMs(1000); }

// The speaker sounds through the audio device; in virtual time it is written
// to nothing (the beep is no part of the card's output).
void SpeakerTone(unsigned hz) {
  if (hz != 0) toneSounded.store(true);
  if (!VirtualTime()) host::SetSpeakerTone(hz);
}

void SpeakerOff() {
  if (!VirtualTime()) host::SetSpeakerTone(0);
}

}  // namespace pc
