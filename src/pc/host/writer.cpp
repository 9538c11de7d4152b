// The one writer of the program's files (see writer.h).
//
// Putting a finished file in place: a name not taken is linked straight to
// the unnamed file; a name taken is replaced by linking the file under a
// short temporary name and renaming that over it (linkat cannot replace).
// The temporary name is short whatever the target's length, so that any
// name the file system takes works, up to its 255 bytes. Both work on the
// directory opened at start-up and the bare name in it.
#include "pc/host/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pc/host/common.h"
#include "pc/host/stdfds.h"

namespace pc::host {
namespace {

std::atomic<bool> noUnnamedForTesting{false};

// ---- What the run reads and writes -----------------------------------------
// Outputs are told apart by the file they are (device and inode) and, for a
// name not yet taken, by their directory and name.
struct Place {
  bool file = false;  // device/inode name a file
  dev_t device = 0;
  ino_t inode = 0;
  bool name = false;  // directory/base name a place not yet taken
  dev_t dirDevice = 0;
  ino_t dirInode = 0;
  std::string base;
};

struct OutputEntry {
  const OutputFile* owner;
  Place place;
  std::string label, name;  // for messages: the label, the path as given (printable)
  std::string temp;         // a temporary name it holds (full path), or empty
};

struct Input {
  dev_t device;
  ino_t inode;
  std::string path;
};

struct Registry {
  std::mutex lock;
  std::vector<OutputEntry> outputs;
  std::vector<Input> inputs;
};

Registry& R() {
  static Registry* r = new Registry;  // never destroyed: the exit hooks use it on any thread
  return *r;
}

std::string ReadBy(const std::string& output, const std::string& input) {
  if (output == input) return "this run reads it";
  return "it is " + Printable(input) + ", which this run reads";
}

// ---- Names ------------------------------------------------------------------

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

const char* StandardName(int fd) { return fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error"; }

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

// A short name, the same length whatever the target's.
std::string TempName() {
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard guard(lock);
  std::string name = ".quavmill-";
  for (int i = 0; i < 8; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

// The unnamed file in the directory, if the file system has them and it can
// be named later through /proc.
int OpenUnnamed(int dirFd) {
#ifdef O_TMPFILE
  // 0666 less the umask, as for any new file.
  const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat mine {
  }, seen{};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::fstat(fd, &mine) == 0 && ::stat(proc.c_str(), &seen) == 0 && mine.st_ino == seen.st_ino &&
      mine.st_dev == seen.st_dev)
    return fd;
  ::close(fd);
#else
  (void)dirFd;
#endif
  return -1;
}

// A FIFO blocks its writer's open until a reader opens it: waited for, and
// after a second the wait is said on stderr (or the run would look hung).
int OpenFifo(const std::string& target, const std::string& shown) {
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != ENXIO) return -1;
    if (!said && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
      said = true;
      const std::string line = "quavmill: " + shown + " is a FIFO; waiting for a reader\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// ---- OutputFile ---------------------------------------------------------------

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(int error) {
  if (failure_.empty()) failure_ = error ? std::strerror(error) : "nothing could be written";
  return false;
}

// A descriptor written in place: must be open for writing, not a terminal,
// and not where our own messages go.
bool OutputFile::CheckInPlace(std::string* why) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return *why = std::strerror(errno), false;
  if ((flags & O_ACCMODE) == O_RDONLY) return *why = "it is not open for writing", false;
  if (::isatty(fd_)) return *why = "it is a terminal", false;
  struct stat st {
  }, err{};
  if (::fstat(fd_, &st) != 0) return *why = std::strerror(errno), false;
  if (S_ISDIR(st.st_mode)) return *why = "it is a directory", false;
  if (fd_ != STDERR_FILENO && !S_ISCHR(st.st_mode) && ::fstat(STDERR_FILENO, &err) == 0 && err.st_dev == st.st_dev &&
      err.st_ino == st.st_ino)
    return *why = "standard error goes there too, and a message would corrupt it", false;
  if (fd_ == STDERR_FILENO && !S_ISCHR(st.st_mode))
    return *why = "messages go to standard error and would corrupt it", false;
  // An appending descriptor ignores the offset of a header rewrite.
  seekable_ = S_ISREG(st.st_mode) && !(flags & O_APPEND);
  if (seekable_) {
    start_ = ::lseek(fd_, 0, SEEK_CUR);
    if (start_ < 0) seekable_ = false;
  }
  return true;
}

bool OutputFile::Open(const std::string& path, const std::string& label, std::string* error) {
  Discard();
  path_ = path;
  label_ = label;
  failure_.clear();
  written_ = 0;
  start_ = 0;
  seekable_ = replaces_ = false;
  auto refuse = [&](const std::string& why) {
    Discard();
    if (error) *error = label + "cannot write " + Printable(path) + ": " + why;
    return false;
  };

  std::string why, target;
  int standard = -1;
  Place place;
  if (!Resolve(path, &target, &standard, &why)) return refuse(why);
  if (standard >= 0) {
    if (StandardFdWasClosed(standard))
      return refuse(std::string(StandardName(standard)) + " was closed when the program started");
    fd_ = standard;
    mode_ = Mode::InPlace;
    if (!CheckInPlace(&why)) return refuse(why);
  } else {
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return refuse("it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
      // O_NOCTTY: a terminal named here must not become ours before it is refused.
      fd_ = S_ISFIFO(st.st_mode) ? OpenFifo(target, label + Printable(path))
                                 : ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return refuse(std::strerror(errno));
      ownFd_ = true;
      mode_ = Mode::InPlace;
      if (!CheckInPlace(&why)) return refuse(why);
    } else {
      const std::string dir = DirName(target);
      base_ = BaseName(target);
      dirFd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat d {};
      if (dirFd_ < 0 || ::fstat(dirFd_, &d) != 0) return refuse(std::strerror(errno));
      if (exists) {
        // A sticky directory (/tmp) lets only the file's or the directory's
        // owner replace it: found now, not at the end of the render.
        const uid_t me = ::geteuid();
        if ((d.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && d.st_uid != me) return refuse(std::strerror(EPERM));
        replaces_ = true;
        place.file = true;
        place.device = st.st_dev;
        place.inode = st.st_ino;
      } else {
        // Whether the name itself can be made here (its length, its
        // characters, the permission): made and removed at once, so that a
        // name the file system refuses fails now rather than after the render.
        const int probe = ::openat(dirFd_, base_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (probe < 0) return refuse(std::strerror(errno));
        ::close(probe);
        ::unlinkat(dirFd_, base_.c_str(), 0);
        place.name = true;
        place.dirDevice = d.st_dev;
        place.dirInode = d.st_ino;
        place.base = base_;
      }
      fd_ = noUnnamedForTesting ? -1 : OpenUnnamed(dirFd_);
      mode_ = Mode::Unnamed;
      if (fd_ < 0) {
        for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
          temp_ = TempName();
          fd_ = ::openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) {
          temp_.clear();
          return refuse(std::strerror(errno));
        }
        mode_ = Mode::Named;
      }
      ownFd_ = true;
      seekable_ = true;
      // A replaced file keeps its owner and mode where it can (setuid and
      // the like dropped).
      if (exists) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
          // Not ours to give away: the new file stays the user's own.
        }
        ::fchmod(fd_, st.st_mode & 0777);
      }
    }
  }
  if (mode_ == Mode::InPlace) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && !S_ISCHR(st.st_mode)) {  // /dev/null may take any number of outputs
      place.file = true;
      place.device = st.st_dev;
      place.inode = st.st_ino;
    }
  }

  std::string clash;
  {
    Registry& r = R();
    std::lock_guard lock(r.lock);
    if (place.file)
      for (const Input& in : r.inputs)
        if (clash.empty() && in.device == place.device && in.inode == place.inode)
          clash = ReadBy(Printable(path), Printable(in.path));
    for (const OutputEntry& e : r.outputs) {
      const bool same =
          (place.file && e.place.file && e.place.device == place.device && e.place.inode == place.inode) ||
          (place.name && e.place.name && e.place.dirDevice == place.dirDevice && e.place.dirInode == place.dirInode &&
           e.place.base == place.base);
      if (same && clash.empty())
        clash = (e.label.empty() ? std::string("QUAVERMILL_OUTPUT") : e.label.substr(0, e.label.find(':'))) +
                " goes there too";
    }
    if (clash.empty())
      r.outputs.push_back(
          {this, place, label, Printable(path), mode_ == Mode::Named ? DirName(target) + "/" + temp_ : ""});
  }
  return clash.empty() || refuse(clash);
}

bool OutputFile::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0 || Failed()) return false;
  while (n > 0) {
    const ssize_t done = ::write(fd_, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return Fail(done < 0 ? errno : 0);
    data += done;
    n -= static_cast<size_t>(done);
    written_ += static_cast<uint64_t>(done);
  }
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const uint8_t* data, size_t n) {
  if (fd_ < 0 || !seekable_) return false;
  off_t at = start_ + static_cast<off_t>(offset);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd_, data, n, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return Fail(done < 0 ? errno : 0);
    data += done;
    n -= static_cast<size_t>(done);
    at += done;
  }
  return true;
}

bool OutputFile::Cut(uint64_t size) {
  if (fd_ < 0 || !seekable_) return false;
  if (::ftruncate(fd_, start_ + static_cast<off_t>(size)) != 0) return Fail(errno);
  if (size < written_) written_ = size;
  return true;
}

// Puts the unnamed or temporarily named file at its name.
bool OutputFile::Link() {
  if (mode_ == Mode::Unnamed) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (!replaces_) {
      if (::linkat(AT_FDCWD, proc.c_str(), dirFd_, base_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) return Fail(errno);  // taken meanwhile: replaced as below
    }
    for (int tries = 0; tries < 100 && temp_.empty(); ++tries) {
      const std::string name = TempName();
      if (::linkat(AT_FDCWD, proc.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        temp_ = name;
      else if (errno != EEXIST)
        return Fail(errno);
    }
    if (temp_.empty()) return Fail(EEXIST);
  }
  if (::renameat(dirFd_, temp_.c_str(), dirFd_, base_.c_str()) == 0) {
    temp_.clear();
    return true;
  }
  Fail(errno);
  ::unlinkat(dirFd_, temp_.c_str(), 0);
  temp_.clear();
  return false;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return Fail(EBADF);
  bool ok = !Failed();
  if (mode_ != Mode::InPlace && ok) {
    // On disk before it takes the name: a file system that reports a full
    // disk only when the data goes out must fail here, not after the rename.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) ok = Fail(errno);
    if (ok) ok = Link();
  }
  if (ownFd_ && ::close(fd_) != 0 && ok) ok = Fail(errno);
  ownFd_ = false;
  fd_ = -1;
  Discard();
  return ok;
}

void OutputFile::Discard() {
  if (fd_ >= 0 && ownFd_) ::close(fd_);
  if (mode_ == Mode::Named && !temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = dirFd_ = -1;
  ownFd_ = false;
  temp_.clear();
  mode_ = Mode::Closed;
  Registry& r = R();
  std::lock_guard lock(r.lock);
  std::erase_if(r.outputs, [this](const OutputEntry& e) { return e.owner == this; });
}

// ---- The run's files ----------------------------------------------------------

bool AddRunInput(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  Registry& r = R();
  std::lock_guard lock(r.lock);
  for (const OutputEntry& e : r.outputs)
    if (e.place.file && e.place.device == st.st_dev && e.place.inode == st.st_ino) {
      if (error) *error = e.label + "cannot write " + e.name + ": " + ReadBy(e.name, Printable(path));
      return false;
    }
  r.inputs.push_back({st.st_dev, st.st_ino, path});
  return true;
}

void ForgetRunInputs() {
  Registry& r = R();
  std::lock_guard lock(r.lock);
  r.inputs.clear();
}

bool IsRunOutput(dev_t device, ino_t inode, const std::string& readPath, std::string* error) {
  Registry& r = R();
  std::lock_guard lock(r.lock);
  for (const OutputEntry& e : r.outputs)
    if (e.place.file && e.place.device == device && e.place.inode == inode) {
      if (error) *error = e.label + "cannot write " + e.name + ": " + ReadBy(e.name, Printable(readPath));
      return true;
    }
  return false;
}

void RemoveTemporaryNames() {
  Registry& r = R();
  std::lock_guard lock(r.lock);
  for (const OutputEntry& e : r.outputs)
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
}

void SetNoUnnamedFilesForTesting(bool on) { noUnnamedForTesting = on; }

}  // namespace pc::host
