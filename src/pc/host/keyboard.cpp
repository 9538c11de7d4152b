// The terminal keyboard: a reader thread decodes stdin into the PC's key
// codes. The line mode (raw keys) is the terminal owner's (console.cpp).
#include "pc/host/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "pc/host/console.h"
#include "pc/host/key_names.h"
#include "pc/host/terminfo.h"

namespace pc::host {

// ---- Decoding --------------------------------------------------------------

namespace {
constexpr size_t kLongestSequence = 16;  // longer ones mean nothing here

bool IsPrintable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

std::vector<uint8_t> Codes(const KeyName& key) { return {key.codes.begin(), key.codes.begin() + key.codeCount}; }

std::vector<KeyDecoder::Sequence> TableSequences() {
  std::vector<KeyDecoder::Sequence> out;
  for (const KeyName& key : KeyNames())
    for (const char* bytes : key.sequences)
      // A lone Esc is the timeout's, and a sign is a byte of its own.
      if (bytes && bytes[0] == '\x1b' && bytes[1] != '\0') out.push_back({bytes, Codes(key)});
  return out;
}
}  // namespace

KeyDecoder::KeyDecoder(std::vector<Sequence> fromTerminal) : known(TableSequences()) {
  known.insert(known.end(), fromTerminal.begin(), fromTerminal.end());
}

KeyDecoder::KeyDecoder() : KeyDecoder(TerminfoSequences(HostTerminal().keyF1, HostTerminal().keyDown)) {}

std::vector<KeyDecoder::Sequence> KeyDecoder::TerminfoSequences(const std::string& keyF1, const std::string& keyDown) {
  std::vector<Sequence> out;
  const std::pair<const std::string*, const char*> caps[] = {{&keyF1, "kf1"}, {&keyDown, "kcud1"}};
  for (const auto& [bytes, capability] : caps) {
    if (bytes->size() < 2 || bytes->size() >= kLongestSequence || (*bytes)[0] != '\x1b') continue;
    for (const KeyName& key : KeyNames())
      if (key.terminfoName && std::string_view(key.terminfoName) == capability) out.push_back({*bytes, Codes(key)});
  }
  return out;
}

void KeyDecoder::Feed(uint8_t byte, std::vector<uint8_t>& codes) {
  if (pending.size() >= 2 && pending[1] == '_') {
    // Inside an application program command: nothing in it is a key. It ends
    // at ST (ESC \) or BEL, or at the Esc time-out (a cut-off one).
    if (byte == 0x07 || (byte == '\\' && pending.back() == '\x1b')) {
      pending.clear();
      return;
    }
    pending.resize(2);
    if (byte == 0x1B) pending.push_back('\x1b');
    return;
  }
  if (pending.empty()) {
    if (byte == 0x1B)
      pending.push_back(static_cast<char>(byte));
    else
      codes.push_back(byte);
    return;
  }
  if (!overlong) {
    if (pending.size() < kLongestSequence) {
      pending.push_back(static_cast<char>(byte));
      bool prefix = false;
      for (const Sequence& s : known) {
        if (s.bytes == pending) {
          codes.insert(codes.end(), s.codes.begin(), s.codes.end());
          pending.clear();
          return;
        }
        if (s.bytes.size() > pending.size() && s.bytes.compare(0, pending.size(), pending) == 0) prefix = true;
      }
      if (prefix) return;
      pending.pop_back();  // not one of ours: the usual forms decide where it ends
    } else {
      overlong = true;
    }
  }
  if (pending.size() == 1) {
    if (byte == '[' || byte == 'O' || byte == '_') {
      pending.push_back(static_cast<char>(byte));
    } else if (byte == 0x1B) {
      codes.push_back(0x1B);  // Esc, Esc: the first was a key of its own
    } else if (IsPrintable(byte)) {
      pending.clear();  // Alt and a key: ignored
    } else {
      // Esc followed by a control byte (Enter, Backspace): two keys.
      pending.clear();
      codes.push_back(0x1B);
      codes.push_back(byte);
    }
    return;
  }
  const bool linuxFunctionKey = pending.size() == 3 && pending[1] == '[' && pending[2] == '[';
  if (pending[1] == 'O' || linuxFunctionKey || (byte >= 0x40 && byte <= 0x7E)) {
    // SS3 sequences and the Linux console's ESC [ [ x end with their one
    // byte, CSI sequences at a byte 40h..7Eh: a key not ours, dropped whole.
    pending.clear();
    overlong = false;
  } else if (byte >= 0x20 && byte <= 0x3F) {
    // A parameter or intermediate byte. An overlong sequence is still
    // swallowed to its end, only no longer kept.
    if (!overlong) pending.push_back(static_cast<char>(byte));
  } else {
    // A broken sequence is dropped; an Esc in it begins the next one.
    pending.clear();
    overlong = false;
    if (byte == 0x1B) pending.push_back(static_cast<char>(byte));
  }
}

void KeyDecoder::Timeout(std::vector<uint8_t>& codes) {
  if (pending == "\x1b") {
    const KeyName* esc = FindKeyName("Esc");
    codes.insert(codes.end(), esc->codes.begin(), esc->codes.begin() + esc->codeCount);
  }
  pending.clear();  // a sequence cut short means nothing (ESC [ or ESC O alone: Alt and a key)
  overlong = false;
}

// ---- The reader ------------------------------------------------------------

namespace {
constexpr int kEscTimeoutMs = 30;
constexpr int kBackgroundPollMs = 200;

std::mutex lifeLock;
std::mutex queueLock;
std::deque<uint8_t> queue;
std::thread reader;
std::atomic<bool> running{false};
int stopPipe[2] = {-1, -1};
// Given back means for good: the exit hooks run while the main thread may
// still poll for keys, and a poll must not take the terminal again.
bool closed = false;
std::atomic<KeyArrived> arrived{nullptr};

void Queue(const std::vector<uint8_t>& codes) {
  std::lock_guard<std::mutex> lock(queueLock);
  // A key buffer of the usual size: further keys are dropped.
  for (uint8_t c : codes)
    if (queue.size() < 64) queue.push_back(c);
}

void ReadLoop() {
  KeyDecoder decoder;
  std::vector<uint8_t> codes;
  const bool terminal = ::isatty(STDIN_FILENO);
  for (;;) {
    // A job in the background (or stopped) leaves the terminal's input to
    // the shell: a read would stop it or fail; it looks again now and then.
    if (terminal && !ConsoleKeysLive()) {
      pollfd stop = {stopPipe[0], POLLIN, 0};
      if (::poll(&stop, 1, kBackgroundPollMs) > 0) return;
      ConsoleRecheck();
      continue;
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, decoder.pending.empty() ? (terminal ? kBackgroundPollMs : -1) : kEscTimeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (ready == 0) {
      if (!decoder.pending.empty()) decoder.Timeout(codes);
    } else if (fds[0].revents & POLLIN) {
      uint8_t bytes[64];
      const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (n == 0) return;  // end of input: no more keys, and no spinning
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EIO && terminal) {  // from the background: not ours for now
          pollfd stop = {stopPipe[0], POLLIN, 0};
          if (::poll(&stop, 1, kBackgroundPollMs) > 0) return;
          continue;
        }
        return;
      }
      for (ssize_t i = 0; i < n; ++i) decoder.Feed(bytes[i], codes);
    } else {
      return;  // hung up or gone
    }
    if (!codes.empty()) {
      Queue(codes);
      codes.clear();
      if (KeyArrived wake = arrived.load()) wake();
    }
  }
}
}  // namespace

bool KeyboardStart(KeyArrived onKey) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (running.load() || closed) return true;
  // Input that can hold no key (closed, or a device that is no terminal,
  // such as /dev/null: it reads as at its end at once) needs no reader
  // thread; a render started that way costs one thread less.
  // Looked at once: the player asks again every row.
  static const bool noKeys = [] {
    struct stat in {};
    return ::fstat(STDIN_FILENO, &in) != 0 || (S_ISCHR(in.st_mode) && !::isatty(STDIN_FILENO));
  }();
  if (noKeys) return true;
  if (::pipe(stopPipe) != 0) return false;
  ConsoleTakeKeys();
  arrived.store(onKey);
  running.store(true);
  try {
    reader = std::thread(ReadLoop);
  } catch (const std::system_error&) {
    running.store(false);
    closed = true;
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
    return false;
  }
  return true;
}

void KeyboardGiveBack() {
  std::lock_guard<std::mutex> life(lifeLock);
  closed = true;
  if (!running.exchange(false)) return;
  const char stop = 1;
  (void)!::write(stopPipe[1], &stop, 1);
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id())
      reader.detach();
    else
      reader.join();
  }
  ::close(stopPipe[0]);
  ::close(stopPipe[1]);
  stopPipe[0] = stopPipe[1] = -1;
}

void KeyboardPush(const std::vector<uint8_t>& codes) {
  if (codes.empty()) return;
  Queue(codes);
  if (KeyArrived wake = arrived.load()) wake();
}

bool KeyboardReading() { return running.load(); }

bool KeyboardWaiting() {
  std::lock_guard<std::mutex> lock(queueLock);
  return !queue.empty();
}

uint8_t KeyboardRead() {
  std::lock_guard<std::mutex> lock(queueLock);
  if (queue.empty()) return 0;
  const uint8_t code = queue.front();
  queue.pop_front();
  return code;
}

}  // namespace pc::host
