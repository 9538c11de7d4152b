// WAV and raw output files. The file is written under a temporary name in
// the same directory and renamed over PATH only at the end, and only when
// the program got as far as starting output and every write succeeded; so
// a start-up failure leaves an existing PATH untouched. Every end of the
// program finishes the header; besides, the data are flushed and the WAV
// header's sizes brought up to date every kFlushBytes, so even a file cut
// short (a crash, SIGKILL) is a valid WAV of nearly all that was written,
// without a header rewrite for every block the card plays. A PATH that exists
// and is not a regular file (/dev/null, a pipe) is written directly.
#include "pc/host/filesink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pc/host/common.h"

namespace pc::host {
namespace {

// A RIFF file cannot say more than 4 GB; later samples are dropped.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 64;
constexpr uint64_t kFlushBytes = 256 * 1024;

struct Sink {
  std::mutex mutex;
  std::FILE* file = nullptr;
  std::string path, temp;
  bool wav = false, direct = false, failed = false, rateFixed = false;
  std::string failure;
  uint32_t rate = 15152;
  uint64_t data = 0;
  uint64_t flushedData = 0;  // data at the last flush
};

Sink& S() {
  static Sink* s = new Sink;  // never destroyed: an exit hook may run on another thread
  return *s;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Fail(Sink& s, const char* what) {
  if (!s.failed) s.failure = what;
  s.failed = true;
}

// Whole header at offset 0. Caller holds the mutex.
void WriteHeader(Sink& s) {
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                   1, 0, 1, 0,  // PCM, mono
                   0, 0, 0, 0, 0, 0, 0, 0,
                   1, 0, 8, 0,  // block align 1, 8 bits
                   'd', 'a', 't', 'a', 0, 0, 0, 0};
  const uint32_t data = static_cast<uint32_t>(s.data);
  Put32(h + 4, 36 + data + (data & 1));
  Put32(h + 24, s.rate);
  Put32(h + 28, s.rate);
  Put32(h + 40, data);
  const long end = std::ftell(s.file);
  if (std::fseek(s.file, 0, SEEK_SET) != 0) return;  // a pipe: the first header stands
  if (std::fwrite(h, 1, sizeof h, s.file) != sizeof h) Fail(s, std::strerror(errno));
  if (end > 0) std::fseek(s.file, end, SEEK_SET);
}

}  // namespace

bool OpenFileSink(const std::string& path, bool wav, std::string* error) {
  Sink& s = S();
  std::lock_guard lock(s.mutex);
  auto refuse = [&](const std::string& why) {
    if (error) *error = "cannot write " + Printable(path) + ": " + why;
    return false;
  };
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.temp.clear();
  s.direct = s.failed = s.rateFixed = false;
  s.failure.clear();
  s.rate = 15152;
  s.data = s.flushedData = 0;
  s.path = path;
  s.wav = wav;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return refuse("it is a directory");
    s.direct = !S_ISREG(st.st_mode);
  }
  if (s.direct) {
    s.file = std::fopen(path.c_str(), "wb");
    if (!s.file) return refuse(std::strerror(errno));
  } else {
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return refuse(std::strerror(errno));
    ::fchmod(fd, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    s.file = ::fdopen(fd, "wb");
    if (!s.file) {
      ::close(fd);
      ::unlink(tmpl.c_str());
      return refuse(std::strerror(errno));
    }
    s.temp = tmpl;
  }
  std::setvbuf(s.file, nullptr, _IOFBF, 64 * 1024);  // few, large writes
  if (wav) {
    WriteHeader(s);
    std::fseek(s.file, 44, SEEK_SET);
  }
  return true;
}

void FileSinkSetRate(uint8_t tc) {
  Sink& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.file || s.rateFixed) return;
  s.rate = static_cast<uint32_t>(std::lround(CardRate(tc)));
}

// The WAV's rate is that of the first samples written; a later change of the
// card's rate (a rate key) keeps the bytes as the card played them, so those
// parts sound at the first rate.
void FileSinkWrite(const uint8_t* samples, size_t n, uint8_t tc) {
  Sink& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.file || n == 0) return;
  if (!s.rateFixed) {
    s.rate = static_cast<uint32_t>(std::lround(CardRate(tc)));
    s.rateFixed = true;
  }
  if (s.wav && s.data + n > kMaxWavData) n = static_cast<size_t>(kMaxWavData - s.data);
  if (n == 0) return;
  if (std::fwrite(samples, 1, n, s.file) != n) Fail(s, std::strerror(errno));
  s.data += n;
  if (s.data - s.flushedData < kFlushBytes) return;
  s.flushedData = s.data;
  if (s.wav) WriteHeader(s);
  if (std::fflush(s.file) != 0) Fail(s, std::strerror(errno));
}

bool FileSinkFailed() {
  Sink& s = S();
  std::lock_guard lock(s.mutex);
  return s.failed;
}

void FinishFileSink(bool keep) {
  Sink& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.file) return;
  if (s.wav) {
    if (s.data & 1) {
      std::fputc(0, s.file);  // RIFF chunks are padded to even sizes
    }
    WriteHeader(s);
  }
  if (std::fclose(s.file) != 0) Fail(s, std::strerror(errno));
  s.file = nullptr;
  if (!s.direct) {
    if (keep && !s.failed) {
      if (std::rename(s.temp.c_str(), s.path.c_str()) == 0) return;
      Fail(s, std::strerror(errno));
    }
    ::unlink(s.temp.c_str());
  }
  if (s.failed) {  // a device written directly (/dev/full) fails as loudly
    const std::string line = "quavmill: cannot write " + Printable(s.path) + ": " + s.failure + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace pc::host
