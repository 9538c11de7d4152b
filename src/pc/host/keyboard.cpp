// The terminal keyboard: a reader thread decodes stdin into the PC's key
// codes. The line mode (raw keys) is the terminal owner's (console.cpp).
#include "pc/host/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include "pc/host/console.h"

namespace pc::host {

// ---- Decoding --------------------------------------------------------------

namespace {
constexpr size_t kLongestSequence = 16;  // longer ones mean nothing here

void Extended(std::vector<uint8_t>& codes, uint8_t scan) {
  codes.push_back(0);
  codes.push_back(scan);
}

// A complete sequence: what it means, if anything.
void Finish(const std::string& sequence, std::vector<uint8_t>& codes) {
  if (sequence == "\x1bOP" || sequence == "\x1b[11~") Extended(codes, 59);
  else if (sequence == "\x1b[B" || sequence == "\x1bOB") Extended(codes, 80);
}
}  // namespace

void KeyDecoder::Feed(uint8_t byte, std::vector<uint8_t>& codes) {
  if (pending.empty()) {
    if (byte == 0x1B) pending.push_back(static_cast<char>(byte));
    else codes.push_back(byte);
    return;
  }
  if (pending.size() == 1) {
    if (byte == '[' || byte == 'O') {
      pending.push_back(static_cast<char>(byte));
      return;
    }
    // Esc followed by anything else: the Esc was a key of its own.
    pending.clear();
    codes.push_back(0x1B);
    Feed(byte, codes);
    return;
  }
  if (pending[1] == 'O' || (byte >= 0x40 && byte <= 0x7E)) {
    // SS3 sequences end with their one byte, CSI sequences at a byte 40h..7Eh.
    pending.push_back(static_cast<char>(byte));
    Finish(pending, codes);
    pending.clear();
  } else if (byte >= 0x20 && byte <= 0x3F) {
    // A parameter or intermediate byte. An overlong sequence is still
    // swallowed to its end, only no longer kept.
    if (pending.size() < kLongestSequence) pending.push_back(static_cast<char>(byte));
  } else {
    // A broken sequence is dropped; an Esc in it begins the next one.
    pending.clear();
    if (byte == 0x1B) pending.push_back(static_cast<char>(byte));
  }
}

void KeyDecoder::Timeout(std::vector<uint8_t>& codes) {
  if (pending == "\x1b") codes.push_back(0x1B);
  pending.clear();  // a sequence cut short means nothing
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

void KeyboardStart(KeyArrived onKey) {
  std::lock_guard<std::mutex> life(lifeLock);
  if (running.load() || closed) return;
  if (::pipe(stopPipe) != 0) return;
  ConsoleTakeKeys();
  arrived.store(onKey);
  running.store(true);
  reader = std::thread(ReadLoop);
}

void KeyboardGiveBack() {
  std::lock_guard<std::mutex> life(lifeLock);
  closed = true;
  if (!running.exchange(false)) return;
  const char stop = 1;
  (void)!::write(stopPipe[1], &stop, 1);
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id()) reader.detach();
    else reader.join();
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
