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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pc/host/audio.h"
#include "pc/host/console.h"
#include "pc/host/files.h"
#include "pc/host/filesink.h"
#include "pc/host/keyboard.h"
#include "pc/host/pixels.h"
#include "pc/host/signals.h"
#include "pc/host/stdfds.h"
#include "pc/host/terminal.h"
#include "pc/host/terminfo.h"
#include "pc/host/writer.h"
#include "pc/private/bus.h"
#include "pc/private/card.h"
#include "pc/private/devices.h"
#include "pc/private/dos.h"
#include "pc/private/frames.h"
#include "pc/private/machine.h"
#include "pc/private/presenters.h"
#include "pc/private/settings.h"
#include "pc/private/voice.h"
#include "pc/render_end.h"

namespace pc {
namespace {

// Every event a halted CPU waits for wakes it (a marker, an interrupt, a key,
// a scripted key's sample count moving); the bound only makes a lost wake-up
// cost a moment, never a hang. A quarter of a second, not the BIOS tick's
// 55 ms: while a song plays the CPU then wakes a few times a second, not 18.
constexpr auto kTickBound = std::chrono::milliseconds(250);

struct Machine {
  std::thread::id mainThread;
  OutputChoice output{"memory", {}};
  std::vector<uint8_t> captured;
  std::mutex capturedMutex;
  std::mutex haltMutex;
  std::condition_variable haltWake;
  bool wakePending = false;
  bool noDevice = false;
  std::string noDeviceReason;
  bool hooksRegistered = false;
  // Set up by a test (ConfigureMachine): halts that nothing can end are a
  // fault found within a second, not a run that waits out the test's time
  // limit. Counted in a row; a halt that plays or is woken starts afresh.
  bool endlessHaltIsFault = false;
  int fruitlessHalts = 0;
};

// Asked on every pass of the program's waiting loops: a plain global, no
// function-local static to check first.
std::atomic<bool> virtualTime{true};

Machine& TheMachine() {
  static Machine* m = new Machine;  // never destroyed: threads may outlive main
  return *m;
}

void CaptureSink(const uint8_t* samples, size_t n, uint8_t) {
  Machine& m = TheMachine();
  std::lock_guard lock(m.capturedMutex);
  m.captured.insert(m.captured.end(), samples, samples + n);
}

// A file that cannot be written (a full disk) ends the render at once with
// status 1 rather than go on into writes that fail; the exit hook finishes
// the file, keeps an existing one at PATH and says why.
void FileSink(const uint8_t* samples, size_t n, uint8_t tc) {
  host::FileSinkWrite(samples, n, CardRate(tc));
  if (host::FileSinkFailed()) ExitProgram(1);
}

// A failure found only while finishing the file (its last flush) turns a
// normal end into status 1.
void FinishOutputHook() {
  FinishOutput();
  if (host::FileSinkFailed()) ExitProgram(1);
}

// Said only when the card was to be heard: a run that ends before any sound
// (a bad module, no card, the usage text) has nothing to say about the device.

void NoDeviceMessageHook() {
  Machine& m = TheMachine();
  // The usage text's beep alone is no reason to speak of a device.
  if (!m.noDevice || !DacEverStarted() || EndingWithoutRoom()) return;
  const std::string line = "quavmill: no audio device found (" + Printable(m.noDeviceReason) +
                           "); played silently. Choose a device driver with SDL_AUDIODRIVER "
                           "(e.g. pulseaudio, pipewire, alsa) or write a file with "
                           "QUAVERMILL_OUTPUT=wav:FILE.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::vector<std::string>& TypedArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// The typed spelling of a pattern the program searched for: its argument as
// typed, with what the program added to it as it added it.
std::string AsTyped(const std::string& pattern) {
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    return text;
  };
  for (const std::string& typed : TypedArguments()) {
    const std::string u = upper(typed);
    if (u == pattern) return typed;
    if (pattern.size() > u.size() && pattern.compare(0, u.size(), u) == 0) return typed + pattern.substr(u.size());
  }
  return pattern;
}

// A snapshot asked for by a run that never drew its screen (/NOSCREEN).
void SnapshotNoteHook() {
  if (!SnapshotNeverTaken() || !DacEverStarted()) return;  // a run refused at start has this to say no more
  const char line[] =
      "quavmill: QUAVERMILL_SNAPSHOT: nothing was drawn (the screen was off), so no picture was taken\n";
  std::fwrite(line, 1, sizeof line - 1, stderr);
}

// What the program added to the note for a pattern (ExplainSearch).
std::vector<std::pair<std::string, std::string>>& SearchExplanations() {
  static std::vector<std::pair<std::string, std::string>> explained;
  return explained;
}

// A run that played nothing because no name matched any file says so, after
// the terminal is given back; what the program prints and returns stays.
void NoMatchNoteHook() {
  if (DacEverStarted()) return;
  for (const std::string& pattern : UnmatchedSearches()) {
    std::string line = "quavmill: no file matches " + Printable(AsTyped(pattern));
    for (const auto& [explained, words] : SearchExplanations())
      if (explained == pattern) line += " " + words;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

[[noreturn]] void SettingError(const std::string& reason) {
  const std::string line = "quavmill: " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  ExitProgram(1);
}

// A file the program opens to read that is where an output goes (a name the
// start-up check did not see): ends the run before it reads it.
void ReadingAnOutput(const std::string& message) { SettingError(message); }

// Text the program wrote to standard output that did not get there (a full
// disk, a closed pipe) makes a normal end a failure, and says so.
void StandardOutputHook() {
  const int error = ConsoleOutError();
  if (error == 0) return;
  const std::string line = std::string("quavmill: cannot write to standard output: ") + std::strerror(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  ExitProgram(1);
}

// Room held from start-up for the way out: the first allocation that fails,
// on any thread, lets it go before the exit hooks run, so that what they
// and the other threads still ask for on the way is there.
constexpr size_t kExitReserve = 512 * 1024;
std::atomic<void*> exitReserve{nullptr};

void ReleaseExitReserve() { std::free(exitReserve.exchange(nullptr)); }

// operator new found no memory. The first time, the reserve goes, the
// allocation is tried again (and is had from it), and the signal thread
// ends the program as for a signal: the thread that ran short may hold
// locks the exit hooks take, and goes on to let them go. A second time,
// with the end on its way, the usual bad_alloc: OnTerminate.
void OnNoMemory() {
  if (exitReserve.load()) {
    ReleaseExitReserve();
    if (host::EndForMemory()) return;
    OutOfMemory();  // no signal thread yet: start-up, nothing held
  }
  throw std::bad_alloc();
}

// The last resort for anything thrown and not caught, on any thread: one
// line, and the exit hooks give the terminal back, rather than an abort
// that leaves it raw.
[[noreturn]] void OnTerminate() {
  ReleaseExitReserve();
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (const std::system_error&) {
    NoResource("a thread");
  } catch (...) {
  }
  NoResource("an unexpected error");
}

// A library that ends the process itself (terminfo's reader, when it finds
// no memory, says so and calls exit) still ends it through the exit hooks;
// the program's own ends never call exit().
void ExitCalledByLibrary() { ExitProgram(1); }

// Job control: the terminal as it was while stopped or in the background.
void Suspend() { host::ConsoleSuspend(); }
void Resume() { host::ConsoleResume(); }
void EndBySignal(int status) { ExitProgram(status); }
void EndOutOfMemory() { OutOfMemory(); }

// The exit hook of the user's terminal: every mode given back, then keys no
// longer read, whatever the main thread is doing.
void GiveBackTerminal() {
  // The modes first, which waits for no thread: a reader or presenter that
  // is itself on its way out cannot hold the terminal back.
  host::ConsoleGiveBack();
  host::KeyboardGiveBack();
  GiveBackEveryPresenter();
}

// ---- The host ends the card's DAC can play into ----------------------------
// One row per kind QUAVERMILL_OUTPUT names; a new kind of output is one row
// and its host end (the words QUAVERMILL_OUTPUT takes and its error text come
// from the rows). Every kind but the device runs on virtual time.

bool OpenNothing(const OutputChoice&, std::string*) { return true; }
void FinishNothing() {}

bool OpenCapture(const OutputChoice&, std::string*) {
  Machine& m = TheMachine();
  std::lock_guard lock(m.capturedMutex);
  m.captured.clear();
  return true;
}

bool OpenWav(const OutputChoice& choice, std::string* error) { return host::OpenFileSink(choice.path, true, error); }
bool OpenRaw(const OutputChoice& choice, std::string* error) { return host::OpenFileSink(choice.path, false, error); }
// A failing status keeps PATH as it was; a signal's (128 + n) is a stop.
void FinishFile() { host::FinishFileSink(DacEverStarted() && (EndingStatus() == 0 || EndingStatus() >= 128)); }

// The device never fails to open: without one the card plays on a silent
// real-time clock, and the end says so.
bool OpenDevice(const OutputChoice&, std::string*) {
  Machine& m = TheMachine();
  host::SetAudioSource(&DacPullAtRate);
  host::SetAudioStats(Settings().audioStats);
  host::SetSdlAudioDriver(Settings().sdlAudioDriver);
  host::SetPulseLatency(Settings().pulseLatencyMs);
  if (!host::OpenAudio(&m.noDeviceReason)) {
    m.noDevice = true;
    host::StartSilentClock();
  }
  return true;
}
void FinishDevice() { host::CloseAudio(); }

struct OutputEnd {
  const char* word;  // as QUAVERMILL_OUTPUT spells it (any case)
  bool takesPath;    // "word:PATH"
  bool virtualTime;  // the card plays when the program waits, as fast as it can
  bool testsOnly;    // set up by the tests (ConfigureMachine), never by QUAVERMILL_OUTPUT
  bool (*open)(const OutputChoice& choice, std::string* error);
  SampleSink write;  // virtual time: where the samples go (nullptr: nowhere)
  void (*finish)();
};

// The first row is what an unset QUAVERMILL_OUTPUT means.
constexpr OutputEnd kOutputs[] = {
    {"device", false, false, false, &OpenDevice, nullptr, &FinishDevice},
    {"null", false, true, false, &OpenNothing, nullptr, &FinishNothing},
    {"wav", true, true, false, &OpenWav, &FileSink, &FinishFile},
    {"raw", true, true, false, &OpenRaw, &FileSink, &FinishFile},
    // The tests' own: every sample kept in memory (CapturedOutput), without
    // bound, so never a user's choice.
    {"memory", false, true, true, &OpenCapture, &CaptureSink, &FinishNothing},
};

const OutputEnd& EndOf(const std::string& kind) {
  for (const OutputEnd& end : kOutputs)
    if (kind == end.word) return end;
  return kOutputs[0];
}

// "device, null, wav:FILE or raw:FILE": the listed rows, for a message.
std::string OutputWords() {
  std::vector<std::string> words;
  for (const OutputEnd& end : kOutputs)
    if (!end.testsOnly) words.push_back(std::string(end.word) + (end.takesPath ? ":FILE" : ""));
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

// Every port of the machine is bound here, and only here.
void BindDevices() {
  DetachAllDevices();
  AttachDevice(&InterruptController());
  AttachDevice(&Timer());
  AttachDevice(&VgaDacPorts());
  if (PortDevice* card = CardPorts()) AttachDevice(card);
}

// Builds the machine from a validated setting. Returns false with a reason
// when the output cannot be set up.
bool SetUp(const OutputChoice& output, const CardSetup& card, std::string* error) {
  Machine& m = TheMachine();
  m.mainThread = std::this_thread::get_id();
  m.output = output;
  virtualTime.store(EndOf(output.kind).virtualTime);
  ResetBus();
  SetUpCard(card);
  BindDevices();
  ResetVoiceDriver();
  m.noDevice = false;
  const OutputEnd& end = EndOf(output.kind);
  SetVirtualSink(end.write);
  return end.open(output, error);
}

}  // namespace

void ExplainSearch(const std::string& pattern, const std::string& words) {
  for (auto& [explained, said] : SearchExplanations())
    if (explained == pattern) {
      said = words;
      return;
    }
  SearchExplanations().emplace_back(pattern, words);
}

bool OnMainThread() { return std::this_thread::get_id() == TheMachine().mainThread; }

namespace {
bool ParseOutput(const std::string& text, bool tests, OutputChoice& choice, std::string* error) {
  const size_t colon = text.find(':');
  std::string word = text.substr(0, colon);
  for (char& c : word) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  const bool hasPath = colon != std::string::npos;
  const std::string path = hasPath ? text.substr(colon + 1) : "";
  if (!hasPath && word.empty()) word = kOutputs[0].word;
  for (const OutputEnd& end : kOutputs) {
    if (word != end.word || hasPath != end.takesPath || (hasPath && path.empty()) || (end.testsOnly && !tests))
      continue;
    choice = {end.word, path};
    return true;
  }
  if (error) *error = "QUAVERMILL_OUTPUT: \"" + Printable(text) + "\" is not " + OutputWords();
  return false;
}
}  // namespace

bool ParseOutputSetting(const std::string& text, OutputChoice& choice, std::string* error) {
  return ParseOutput(text, false, choice, error);
}

void StartMachine() {
  Machine& m = TheMachine();
  // Before anything is opened, so that no message can land in an output file.
  host::ReopenClosedStandardFds();
  // Before any other thread exists, so that every thread inherits the mask.
  host::LimitThreadStacks();
  std::set_terminate(&OnTerminate);
  if (!exitReserve.load()) exitReserve.store(std::malloc(kExitReserve));
  if (!exitReserve.load()) NoResource("memory");
  std::set_new_handler(&OnNoMemory);
  static bool exitRouted = false;
  if (!exitRouted) exitRouted = std::atexit(&ExitCalledByLibrary) == 0;
  if (!host::StartSignalThread({&EndBySignal, &Suspend, &Resume, &EndOutOfMemory})) NoResource("the signal thread");

  // Registered before anyone else's, so they run after them: the terminal
  // is given back first, then the output finished, and the message about
  // the missing device comes last, on a restored terminal.
  if (!m.hooksRegistered) {
    m.hooksRegistered = true;
    AtProgramExit(&host::RemoveTemporaryNames);
    AtProgramExit(&SnapshotNoteHook);
    AtProgramExit(&NoMatchNoteHook);
    AtProgramExit(&NoDeviceMessageHook);
    AtProgramExit(&StandardOutputHook);
    AtProgramExit(&FinishOutputHook);
    AtProgramExit(&GiveBackTerminal);
  }

  std::string error;
  if (!ReadHostSettings(&error)) SettingError(error);
  const HostSettings& settings = Settings();
  host::SetHostTerminalNames(settings.term, settings.colorTerm);
  host::SetHostTerminalHints(settings.insideScreen, settings.noColour);
  host::SetTerminalUtf8(LocaleIsUtf8(settings));
  // Read now, while memory is plenty and on this one thread: the screen
  // and the keys need it later.
  host::HostTerminal();
  if (!SetScriptedKeys(settings.keys, &error)) SettingError(error);
  ApplyScreenSettings();
  if (!SetUp(settings.output, settings.card, &error)) SettingError(error);
  if (!OpenSnapshotFile(&error)) SettingError(error);
  host::OnReadingAnOutput(&ReadingAnOutput);
}

void KeepCommandLine(int argc, char** argv) {
  TypedArguments().clear();
  for (int i = 1; i < argc; ++i)
    if (argv && argv[i]) TypedArguments().emplace_back(argv[i]);
  // Every file the command line names, as the program will search for it
  // (".MOD" added to a name without a dot, wildcards matched), is an input
  // no output may be: refused now, before anything is written. An option
  // searched for as a name finds nothing, or a file that is then only
  // guarded as well.
  host::ForgetRunInputs();
  std::string error;
  for (const std::string& typed : TypedArguments()) {
    const std::string pattern = typed.find('.') == std::string::npos ? typed + ModuleExtensionFor(typed) : typed;
    const std::string dir = SplitPath(pattern).dir;
    FindData found;
    for (bool more = FindFirst(pattern, 0, found); more && error.empty(); more = FindNext(found))
      host::AddRunInput(TrueName(dir + found.name), &error);
    if (!error.empty()) break;
  }
  ForgetSearches();  // these searches were not the program's
  if (!error.empty()) SettingError(error);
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
  if (!ParseOutput(config.output, true, output, &error)) output = {"memory", {}};
  SetScriptedKeys(config.keys, &error);
  MutableSettings().passes = config.passes;
  TheMachine().endlessHaltIsFault = true;
  TheMachine().fruitlessHalts = 0;
  if (!SetUp(output, card, &error)) {
    std::fprintf(stderr, "quavmill: %s\n", error.c_str());
    SetUp({"memory", {}}, card, &error);
  }
}

void FinishOutput() { EndOf(TheMachine().output.kind).finish(); }

const std::vector<uint8_t>& CapturedOutput() { return TheMachine().captured; }

bool VirtualTime() { return virtualTime.load(std::memory_order_relaxed); }

// The device plays on through every jump back, as the program always did;
// a render (virtual time, by the output table) ends at the pass the setting
// names.
bool EndAtRepeat(unsigned repeatCount) {
  const uint32_t passes = Settings().passes;
  return VirtualTime() && passes != kPassesForever && repeatCount >= passes;
}

void Halt() {
  // Virtual time: the CPU sleeps until the card's next marker, or until the
  // sample of the next scripted key if that comes first (a key pressed then
  // would wake it), and the machine clock moves on to it.
  Machine& m = TheMachine();
  if (VirtualTime() && DacPlayToNextMarker(NextScriptedKeyAfter(CardSamplesPlayed())) > 0) {
    MachineClockTo(DacMicros());
    m.fruitlessHalts = 0;
    return;
  }
  std::unique_lock lock(m.haltMutex);
  const bool woken = m.haltWake.wait_for(lock, kTickBound, [&] { return m.wakePending; });
  // In virtual time with nothing playing, the machine clock stands still: no
  // scripted key comes, and only the user's keyboard (or another thread's
  // Wake, which would have come by now) can end the wait.
  // One such halt is a tick's wait a test may mean (a paused card); four in
  // a row (a second) are a loop that would never end.
  constexpr int kFruitlessHaltsAllowed = 4;
  if (woken || !m.endlessHaltIsFault || !VirtualTime() || KeyCanEndAHalt()) {
    m.fruitlessHalts = 0;
  } else if (++m.fruitlessHalts >= kFruitlessHaltsAllowed) {
    std::fputs("quavmill: halts in virtual time that nothing can wake: nothing plays, no keyboard\n", stderr);
    std::abort();
  }
  m.wakePending = false;
}

void Wake() {
  Machine& m = TheMachine();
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
  if (!VirtualTime()) host::SetSpeakerTone(hz);
}

void SpeakerOff() {
  if (!VirtualTime()) host::SetSpeakerTone(0);
}

}  // namespace pc
