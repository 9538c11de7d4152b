#pragma once
// The one writer of every file the program makes: the WAV and raw outputs
// and the PNG snapshot.
//
// A regular file (or a name not yet taken) is written unnamed in the
// directory where it is to be, and put at its name only by Commit, so a
// failed write or a failed run leaves an existing file as it was. Where the
// file system has no unnamed files, a short temporary name beside it stands
// in. A symlink is followed: its target is replaced, the link stays.
// Anything else is written in place and never renamed over: "-",
// /dev/stdout, /dev/stderr, /dev/fd/N (that descriptor itself), a pipe, a
// FIFO, a device.
//
// Open checks at start-up what can be checked before the first byte: that
// the name can be made where it is asked for (its length included), that the
// place is no directory, no terminal, not where standard error goes, no
// standard descriptor that was closed when the program started, not one of
// the run's own inputs and not another output of the run.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // Discard()

  // Opens PATH for writing. label comes before messages ("" or
  // "QUAVERMILL_SNAPSHOT: "). A FIFO waits for its reader, and says so on
  // stderr after a second. False with a one-line message when PATH cannot be
  // written.
  bool Open(const std::string& path, const std::string& label, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Written where it is (a descriptor, a pipe, a device, a FIFO), not put in
  // place at the end.
  bool InPlace() const { return mode_ == Mode::InPlace; }
  // WriteAt and Cut work: a regular file not opened for appending.
  bool Seekable() const { return seekable_; }
  // Appends all of it, or fails: Failure() says why, and the bytes that did
  // go out are counted in Written().
  bool Write(const uint8_t* data, size_t n);
  // Rewrites bytes at `offset` from where writing began (a header).
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t n);
  // Cuts what was written down to `size` bytes (an in-place file whose last
  // write went out only in part).
  bool Cut(uint64_t size);
  uint64_t Written() const { return written_; }
  // Makes the file whole: on disk, put at its name, closed. False with
  // Failure() set; PATH is then as it was (an in-place file is closed and
  // keeps what was written).
  bool Commit();
  // Closes without putting anything in place: nothing new is left behind.
  void Discard();
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  const std::string& Path() const { return path_; }

 private:
  enum class Mode { Closed, Unnamed, Named, InPlace };
  bool Fail(int error);
  bool CheckInPlace(std::string* why);
  bool Link();

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  bool ownFd_ = false;
  int dirFd_ = -1;    // Unnamed, Named: the directory the file goes into
  std::string base_;  // ... and its name there
  std::string temp_;  // a temporary name in it, while there is one
  bool replaces_ = false;
  bool seekable_ = false;
  off_t start_ = 0;
  uint64_t written_ = 0;
  std::string path_, label_, failure_;
};

// Adds the regular file at PATH, as the run reads it, to the run's inputs,
// which no output may be. False with a one-line message when an open output
// is that file (by device and inode, whatever its spelling).
bool AddRunInput(const std::string& path, std::string* error);
void ForgetRunInputs();
// For a file being opened for reading: whether it is where an output of the
// run goes; *error names both.
bool IsRunOutput(dev_t device, ino_t inode, const std::string& readPath, std::string* error);
// At the program's end: removes any temporary name an output still holds.
void RemoveTemporaryNames();

// Tests: behave as on a file system without unnamed files (O_TMPFILE).
void SetNoUnnamedFilesForTesting(bool on);

}  // namespace pc::host
