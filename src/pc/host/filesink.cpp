// WAV and raw output files.
//
// A regular file (or a name not yet taken) is written as an unnamed file
// (O_TMPFILE) in the directory where it ends up, linked under a temporary
// name and renamed over that place only at the end, and only when the render
// worked; so a start-up or write failure leaves an existing file untouched
// and a SIGKILL leaves nothing behind. Where the file system has no unnamed
// files, a temporary name beside the target stands in (a SIGKILL then leaves
// that name). A symlink is followed to its final target: the target is
// replaced and the link stays a link.
//
// Anything else is written in place and never renamed over: standard output
// ("-", /dev/stdout, /dev/fd/N: the descriptor itself, never a path that
// could be replaced), a pipe, a FIFO, a device. A WAV that cannot seek there
// starts with the streaming header (both sizes 0xFFFFFFFF), which sox and
// aplay read to the end of the stream; a seekable one gets exact sizes.
//
// Samples are gathered in a buffer of kFlushBytes and written with one call
// each time it fills; a seekable WAV's header is brought up to date after
// each such write, so even a file cut short (a crash) says how much it holds.
#include "pc/host/filesink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "pc/host/common.h"

namespace pc::host {
namespace {

// A RIFF file cannot say more than 4 GB. A raw output stops at the same size,
// so that the two renders of a song end alike.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 64;
constexpr size_t kFlushBytes = 256 * 1024;
constexpr size_t kHeaderBytes = 44;

enum class Mode { Closed, Unnamed, Named, InPlace };

struct Sink {
  std::timed_mutex mutex;
  Mode mode = Mode::Closed;
  int fd = -1;
  bool ownFd = false;     // false: a standard descriptor, left open
  bool seekable = false;  // the header can be rewritten at `start`
  off_t start = 0;
  std::string path;    // as given, for messages
  std::string target;  // Unnamed, Named: the name the file is put at
  std::string temp;    // Named: the file's temporary name
  bool wav = false, rateFixed = false, headerOut = false;
  bool failed = false;  // a write failed: `failure` says why
  bool full = false;    // the size limit was reached
  // failed or full, read without the lock (which a blocked write may hold)
  std::atomic<bool> ended{false};
  std::string failure;
  uint32_t rate = 15152;
  uint64_t data = 0;     // sample bytes taken
  uint64_t written = 0;  // of them, written to the file
  uint64_t limit = kMaxData;
  uint64_t testLimit = 0;
  bool testNoUnnamed = false;
  std::vector<uint8_t> buffer;
};

Sink& TheSink() {
  static Sink* s = new Sink;  // never destroyed: an exit hook may run on another thread
  return *s;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Fail(Sink& s, const char* what) {
  if (!s.failed) s.failure = what;
  s.failed = true;
  s.ended = true;
}

// The header for the bytes written so far, or the streaming one.
void Header(const Sink& s, bool streaming, uint8_t* h) {
  static const uint8_t kHeader[kHeaderBytes] = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,  // PCM, mono
      0,   0,   0,   0,   0, 0, 0, 0, 1,   0,   8,   0,  // block align 1, 8 bits
      'd', 'a', 't', 'a', 0, 0, 0, 0};
  std::memcpy(h, kHeader, kHeaderBytes);
  const uint32_t data = static_cast<uint32_t>(s.written);
  Put32(h + 4, streaming ? 0xFFFFFFFFu : 36 + data + (data & 1));
  Put32(h + 24, s.rate);
  Put32(h + 28, s.rate);
  Put32(h + 40, streaming ? 0xFFFFFFFFu : data);
}

bool WriteAll(Sink& s, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(s.fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      Fail(s, done < 0 ? std::strerror(errno) : "nothing could be written");
      return false;
    }
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Writes the buffer (after the header, the first time), then brings a
// seekable WAV's header up to date. Caller holds the mutex.
void Flush(Sink& s) {
  if (s.failed) return;
  if (s.wav && !s.headerOut) {
    uint8_t h[kHeaderBytes];
    s.written = s.data;  // the header names what this write brings
    Header(s, !s.seekable, h);
    s.buffer.insert(s.buffer.begin(), h, h + kHeaderBytes);
  }
  s.headerOut = true;
  const bool ok = WriteAll(s, s.buffer.data(), s.buffer.size());
  s.buffer.clear();
  s.written = s.data;
  if (!ok || !s.wav || !s.seekable) return;
  uint8_t h[kHeaderBytes];
  Header(s, false, h);
  if (::pwrite(s.fd, h, kHeaderBytes, s.start) != static_cast<ssize_t>(kHeaderBytes)) Fail(s, std::strerror(errno));
}

// The descriptor "-", /dev/stdout, /dev/fd/N... stand for, or -1.
int StandardDescriptor(const std::string& p) {
  if (p == "-" || p == "/dev/stdout") return 1;
  if (p == "/dev/stderr") return 2;
  if (p == "/dev/stdin") return 0;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t len = std::strlen(prefix);
    if (p.compare(0, len, prefix) != 0 || p.size() == len || p.size() > len + 9) continue;
    int n = 0;
    for (size_t i = len; i < p.size(); ++i) {
      if (p[i] < '0' || p[i] > '9') return -1;
      n = n * 10 + (p[i] - '0');
    }
    return n;
  }
  return -1;
}

std::string DirName(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string BaseName(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Follows PATH's symlinks to the name the file is to have. Sets *fd instead
// when one of them names a standard descriptor. False with the reason.
bool Resolve(const std::string& path, std::string* target, int* fd, std::string* why) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    if ((*fd = StandardDescriptor(p)) >= 0) return true;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return *why = std::strerror(errno), false;
      break;  // a new file (perhaps a dangling link's target)
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) return *why = std::strerror(ELOOP), false;
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), link.data(), PATH_MAX);
    if (n <= 0) return *why = std::strerror(errno), false;
    const std::string to(link.data(), static_cast<size_t>(n));
    p = to[0] == '/' ? to : DirName(p) + "/" + to;
  }
  const std::string base = BaseName(p);
  if (base.empty() || base == "." || base == "..") return *why = "it is a directory", false;
  char* dir = ::realpath(DirName(p).c_str(), nullptr);
  if (!dir) return *why = std::strerror(errno), false;
  const std::string d = dir;
  std::free(dir);
  *target = (d == "/" ? "" : d) + "/" + base;
  return true;
}

// A descriptor written in place: must be open for writing, not a terminal,
// and not where our own messages go.
bool CheckInPlace(Sink& s, std::string* why) {
  const int flags = ::fcntl(s.fd, F_GETFL);
  if (flags < 0) return *why = std::strerror(errno), false;
  if ((flags & O_ACCMODE) == O_RDONLY) return *why = "it is not open for writing", false;
  if (::isatty(s.fd)) return *why = "it is a terminal", false;
  struct stat st {
  }, err{};
  if (::fstat(s.fd, &st) != 0) return *why = std::strerror(errno), false;
  if (S_ISDIR(st.st_mode)) return *why = "it is a directory", false;
  if (s.fd != STDERR_FILENO && !S_ISCHR(st.st_mode) && ::fstat(STDERR_FILENO, &err) == 0 && err.st_dev == st.st_dev &&
      err.st_ino == st.st_ino)
    return *why = "standard error goes there too, and a message would corrupt it", false;
  if (s.fd == STDERR_FILENO && !S_ISCHR(st.st_mode))
    return *why = "messages go to standard error and would corrupt it", false;
  // An appending descriptor ignores the offset of a header rewrite.
  s.seekable = S_ISREG(st.st_mode) && !(flags & O_APPEND);
  if (s.seekable) {
    s.start = ::lseek(s.fd, 0, SEEK_CUR);
    if (s.start < 0) s.seekable = false;
  }
  return true;
}

// The unnamed file in DIR, if the file system has them and it can be named
// later through /proc.
int OpenUnnamed(const std::string& dir, mode_t mode) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat mine {
  }, seen{};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::fstat(fd, &mine) == 0 && ::stat(proc.c_str(), &seen) == 0 && mine.st_ino == seen.st_ino &&
      mine.st_dev == seen.st_dev)
    return fd;
  ::close(fd);
#else
  (void)dir;
  (void)mode;
#endif
  return -1;
}

std::string TempName(const std::string& target) {
  static std::mt19937 random(std::random_device{}());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = target + ".";
  for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

// Puts the finished file at its target. Caller holds the mutex.
void PutInPlace(Sink& s) {
  if (s.mode == Mode::Unnamed) {
    const std::string proc = "/proc/self/fd/" + std::to_string(s.fd);
    // linkat cannot replace a name: link under a new temporary name, then
    // rename that over the target (that short moment is the only one a
    // temporary name exists).
    for (int tries = 0; tries < 100 && s.temp.empty(); ++tries) {
      const std::string name = TempName(s.target);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        s.temp = name;
      } else if (errno != EEXIST) {
        Fail(s, std::strerror(errno));
        return;
      }
    }
    if (s.temp.empty()) return Fail(s, std::strerror(EEXIST));
  }
  if (std::rename(s.temp.c_str(), s.target.c_str()) == 0) return;
  Fail(s, std::strerror(errno));
  ::unlink(s.temp.c_str());
}

}  // namespace

void SetFileSinkLimitForTesting(uint64_t bytes) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  s.testLimit = bytes;
}

void SetFileSinkNoUnnamedForTesting(bool on) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  s.testNoUnnamed = on;
}

bool OpenFileSink(const std::string& path, bool wav, std::string* error) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  auto refuse = [&](const std::string& why) {
    if (s.fd >= 0 && s.ownFd) ::close(s.fd);
    s.fd = -1;
    s.mode = Mode::Closed;
    if (error) *error = "cannot write " + Printable(path) + ": " + why;
    return false;
  };
  if (s.fd >= 0 && s.ownFd) ::close(s.fd);
  if (s.mode == Mode::Named) ::unlink(s.temp.c_str());
  s.fd = -1;
  s.mode = Mode::Closed;
  s.ownFd = s.seekable = s.rateFixed = s.headerOut = s.failed = s.full = s.ended = false;
  s.start = 0;
  s.target.clear();
  s.temp.clear();
  s.failure.clear();
  s.rate = 15152;
  s.data = s.written = 0;
  s.limit = s.testLimit ? s.testLimit : kMaxData;
  s.buffer.clear();
  s.buffer.reserve(kFlushBytes + kHeaderBytes);
  s.path = path;
  s.wav = wav;

  std::string why;
  int standard = -1;
  if (!Resolve(path, &s.target, &standard, &why)) return refuse(why);
  if (standard >= 0) {
    s.fd = standard;
    s.mode = Mode::InPlace;
    return CheckInPlace(s, &why) || refuse(why);
  }
  struct stat st {};
  const bool exists = ::stat(s.target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return refuse("it is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // O_NOCTTY: a terminal named here must not become ours before it is refused.
    s.fd = ::open(s.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (s.fd < 0) return refuse(std::strerror(errno));
    s.ownFd = true;
    s.mode = Mode::InPlace;
    return CheckInPlace(s, &why) || refuse(why);
  }
  // A new file gets the usual 0666 less the umask (the kernel applies it); a
  // replaced one keeps its owner and mode where it can (setuid and the like
  // dropped).
  s.fd = s.testNoUnnamed ? -1 : OpenUnnamed(DirName(s.target), 0666);
  s.mode = Mode::Unnamed;
  if (s.fd < 0) {
    std::string name;
    for (int tries = 0; tries < 100 && s.fd < 0; ++tries) {
      name = TempName(s.target);
      s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (s.fd < 0 && errno != EEXIST) break;
    }
    if (s.fd < 0) return refuse(std::strerror(errno));
    s.temp = name;
    s.mode = Mode::Named;
  }
  s.ownFd = true;
  if (exists) {
    if (::fchown(s.fd, st.st_uid, st.st_gid) != 0) {
      // Not ours to give away: the new file stays the user's own.
    }
    ::fchmod(s.fd, st.st_mode & 0777);
  }
  s.seekable = true;
  return true;
}

// The WAV's rate is that of the first samples written; a later change of the
// card's rate (a rate key) keeps the bytes as the card played them, so those
// parts sound at the first rate.
void FileSinkWrite(const uint8_t* samples, size_t n, double rateHz) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  if (s.mode == Mode::Closed || s.failed || s.full || n == 0) return;
  if (!s.rateFixed) {
    s.rate = static_cast<uint32_t>(std::lround(rateHz));
    s.rateFixed = true;
  }
  if (n > s.limit - s.data) {
    n = static_cast<size_t>(s.limit - s.data);
    s.full = s.ended = true;  // the caller ends the render; the file is kept as it is
  }
  while (n > 0) {
    const size_t take = std::min(n, kFlushBytes - s.buffer.size());
    s.buffer.insert(s.buffer.end(), samples, samples + take);
    s.data += take;
    samples += take;
    n -= take;
    if (s.buffer.size() >= kFlushBytes) Flush(s);
    if (s.failed) return;
  }
}

bool FileSinkFailed() { return TheSink().ended.load(); }

void FinishFileSink(bool keep) {
  Sink& s = TheSink();
  // A write into a pipe whose reader has stopped reading holds the lock for
  // as long as that lasts; the program's end must not wait on it for good.
  std::unique_lock lock(s.mutex, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::seconds(3))) {
    const std::string line = "quavmill: cannot finish " + Printable(s.path) + ": nothing reads it\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  if (s.mode == Mode::Closed) return;
  // A file that reached the limit is whole up to it: kept, though the render
  // ends with a failure. A file whose writing failed never replaces PATH.
  // A fresh file of a failed render is not left behind either: a failed run
  // leaves the directory as it was, so no half render passes for a whole one.
  keep = (keep || s.full) && !s.failed;
  // What is in place has been seen already: finish it whatever the end.
  const bool finish = keep || (s.mode == Mode::InPlace && s.headerOut);
  if (finish) {
    if (s.wav && (s.data & 1)) s.buffer.push_back(0);  // RIFF chunks are padded to even sizes
    Flush(s);
  }
  if (keep && s.mode != Mode::InPlace && !s.failed) PutInPlace(s);
  if (s.ownFd && ::close(s.fd) != 0 && finish) Fail(s, std::strerror(errno));
  if (s.mode == Mode::Named && (!keep || s.failed)) ::unlink(s.temp.c_str());
  s.fd = -1;
  s.mode = Mode::Closed;
  std::string line;
  if (s.failed) {  // a device written in place (/dev/full) fails as loudly
    line = "quavmill: cannot write " + Printable(s.path) + ": " + s.failure + "\n";
  } else if (s.full) {
    line = "quavmill: " + Printable(s.path) + " has reached the 4 GB limit of " +
           (s.wav ? "a WAV file" : "an output file") + "; the render stops there\n";
  }
  if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace pc::host
