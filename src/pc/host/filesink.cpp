// WAV and raw output files: the card's samples, framed as a WAV or raw,
// through the program's one writer (writer.h), which decides where the bytes
// land and puts a finished file in place.
//
// A WAV that cannot seek where it goes (a pipe, a FIFO) starts with the
// streaming header (both sizes 0xFFFFFFFF), which sox and aplay read to the
// end of the stream; a seekable one gets exact sizes.
//
// Samples are gathered in a buffer of kFlushBytes and written with one call
// each time it fills; a seekable WAV's header is brought up to date after
// each such write, so even a file cut short (a crash) says how much it holds,
// and after a write that went out only in part (a full disk under a file on
// standard output) it says what did.
#include "pc/host/filesink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "pc/host/common.h"
#include "pc/host/writer.h"

namespace pc::host {
namespace {

// A RIFF file cannot say more than 4 GB. A raw output stops at the same size,
// so that the two renders of a song end alike.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 64;
constexpr size_t kFlushBytes = 256 * 1024;
constexpr size_t kHeaderBytes = 44;

struct Sink {
  std::timed_mutex mutex;
  // Opened outside the lock (a FIFO waits there for its reader), then put here.
  std::unique_ptr<OutputFile> file;
  std::string path;  // as given, for messages
  bool wav = false, rateFixed = false, headerOut = false;
  bool failed = false;  // a write failed: `failure` says why
  bool full = false;    // the size limit was reached
  // failed or full, read without the lock (which a blocked write may hold)
  std::atomic<bool> ended{false};
  std::string failure;
  uint32_t rate = 15152;
  uint64_t data = 0;     // sample bytes taken
  uint64_t written = 0;  // of them, in the file
  uint64_t limit = kMaxData;
  uint64_t testLimit = 0;
  std::vector<uint8_t> buffer;
};

Sink& TheSink() {
  static Sink* s = new Sink;  // never destroyed: an exit hook may run on another thread
  return *s;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Open(const Sink& s) { return s.file && s.file->IsOpen(); }

void Fail(Sink& s, const std::string& what) {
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

// A seekable WAV written in place whose last write went out only in part:
// cut to whole samples of an even count (no pad byte needed) and a header
// that says so. A file that got less than its header is left empty.
void MendHeader(Sink& s) {
  OutputFile& f = *s.file;
  if (f.Written() < kHeaderBytes) {
    f.Cut(0);
    s.written = 0;
    return;
  }
  s.written = (f.Written() - kHeaderBytes) & ~uint64_t{1};
  uint8_t h[kHeaderBytes];
  Header(s, false, h);
  if (f.Cut(kHeaderBytes + s.written)) f.WriteAt(0, h, kHeaderBytes);
}

// Writes the buffer (after the header, the first time), then brings a
// seekable WAV's header up to date. Caller holds the mutex.
void Flush(Sink& s) {
  if (s.failed || !Open(s)) return;
  OutputFile& f = *s.file;
  if (s.wav && !s.headerOut) {
    uint8_t h[kHeaderBytes];
    s.written = s.data;  // the header names what this write brings
    Header(s, !f.Seekable(), h);
    s.buffer.insert(s.buffer.begin(), h, h + kHeaderBytes);
  }
  s.headerOut = true;
  const bool ok = f.Write(s.buffer.data(), s.buffer.size());
  s.buffer.clear();
  if (!ok) {
    Fail(s, f.Failure());
    if (s.wav && f.Seekable() && f.InPlace()) MendHeader(s);
    return;
  }
  s.written = s.data;
  if (!s.wav || !f.Seekable()) return;
  uint8_t h[kHeaderBytes];
  Header(s, false, h);
  if (!f.WriteAt(0, h, kHeaderBytes)) Fail(s, f.Failure());
}

}  // namespace

void SetFileSinkLimitForTesting(uint64_t bytes) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  s.testLimit = bytes;
}

void SetFileSinkNoUnnamedForTesting(bool on) { SetNoUnnamedFilesForTesting(on); }

bool OpenFileSink(const std::string& path, bool wav, std::string* error) {
  Sink& s = TheSink();
  std::unique_ptr<OutputFile> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::move(s.file);
    s.rateFixed = s.headerOut = s.failed = s.full = s.ended = false;
    s.failure.clear();
    s.rate = 15152;
    s.data = s.written = 0;
    s.limit = s.testLimit ? s.testLimit : kMaxData;
    s.buffer.clear();
    s.buffer.reserve(kFlushBytes + kHeaderBytes);
    s.path = path;
    s.wav = wav;
  }
  old.reset();  // an output not finished leaves nothing behind
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, "", error)) return false;
  std::lock_guard lock(s.mutex);
  s.file = std::move(file);
  return true;
}

// The WAV's rate is that of the first samples written; a later change of the
// card's rate (a rate key) keeps the bytes as the card played them, so those
// parts sound at the first rate.
void FileSinkWrite(const uint8_t* samples, size_t n, double rateHz) {
  Sink& s = TheSink();
  std::lock_guard lock(s.mutex);
  if (!Open(s) || s.failed || s.full || n == 0) return;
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
  if (!Open(s)) return;
  OutputFile& f = *s.file;
  // A file that reached the limit is whole up to it: kept, though the render
  // ends with a failure. A file whose writing failed never replaces PATH.
  // A fresh file of a failed render is not left behind either: a failed run
  // leaves the directory as it was, so no half render passes for a whole one.
  keep = (keep || s.full) && !s.failed;
  // What is in place has been seen already: finish it whatever the end.
  const bool finish = keep || (f.InPlace() && s.headerOut);
  if (finish) {
    if (s.wav && (s.data & 1)) s.buffer.push_back(0);  // RIFF chunks are padded to even sizes
    Flush(s);
  }
  if ((keep && !s.failed) || f.InPlace()) {
    if (!f.Commit() && finish) Fail(s, f.Failure());
  } else {
    f.Discard();
  }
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
