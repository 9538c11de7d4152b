// The picture in step with the sound. The mixer runs up to two play-buffer
// halves ahead of the card's DAC, so the program's screen stamps what it drew
// with the play-buffer offset it mixed up to (StampFrame), and the presenter
// shows a frame when the DAC reaches that offset. The PNG snapshot is taken
// here too, at the frame that goes with a given sample, and written through
// the program's one writer: its file is opened (and checked) at start-up and
// put in place only once the whole picture is written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/host/audio.h"
#include "pc/host/pixels.h"
#include "pc/host/png.h"
#include "pc/host/writer.h"
#include "pc/private/dos.h"
#include "pc/private/frames.h"
#include "pc/private/machine.h"
#include "pc/private/presenters.h"
#include "pc/private/vga.h"
#include "pc/private/voice.h"
#include "pc/screen_timing.h"

namespace pc {
namespace {

// Frames waiting for the DAC to reach their stamp. The main thread pushes, the
// presenter pops; the lock is held only for copies of 8000 bytes.
struct Stamped {
  uint64_t stamp;
  VideoFrame cells;
};
constexpr size_t kMaxQueuedFrames = 600;  // about 12 s of ticks; far more than two halves

// The frames waiting, in the order their places are heard. Each frame's
// buffer is made the first time the queue grows that long and is used again
// from then on: a run in its stride allocates nothing per frame, so memory
// running short shows at start-up, or as a plain "out of memory", never
// halfway through building a frame.
class FrameQueue {
 public:
  FrameQueue() {
    order_.reserve(kMaxQueuedFrames);
    spare_.reserve(kMaxQueuedFrames);
    pool_.reserve(kMaxQueuedFrames);
  }
  bool empty() const { return order_.empty(); }
  size_t size() const { return order_.size(); }
  const Stamped& front() const { return *pool_[order_.front()]; }
  const Stamped& at(size_t i) const { return *pool_[order_[i]]; }
  void pop_front() {
    spare_.push_back(order_.front());
    order_.erase(order_.begin());
  }
  void clear() {
    spare_.insert(spare_.end(), order_.begin(), order_.end());
    order_.clear();
  }
  template <typename Drop>
  void erase_if(Drop drop) {
    std::erase_if(order_, [&](uint16_t i) {
      if (!drop(*pool_[i])) return false;
      spare_.push_back(i);
      return true;
    });
  }
  // The first position whose stamp is later than `stamp`.
  size_t place(uint64_t stamp) const {
    return static_cast<size_t>(std::upper_bound(order_.begin(), order_.end(), stamp,
                                                [&](uint64_t s, uint16_t i) { return s < pool_[i]->stamp; }) -
                               order_.begin());
  }
  void insert(size_t position, uint64_t stamp, const VideoFrame& cells) {
    if (spare_.empty()) {
      pool_.push_back(std::make_unique<Stamped>());
      spare_.push_back(static_cast<uint16_t>(pool_.size() - 1));
    }
    const uint16_t i = spare_.back();
    spare_.pop_back();
    pool_[i]->stamp = stamp;
    pool_[i]->cells = cells;
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position), i);
  }

 private:
  std::vector<std::unique_ptr<Stamped>> pool_;
  std::vector<uint16_t> order_, spare_;
};

std::mutex frameLock;
FrameQueue frameQueue;
uint64_t lastStamp = 0;  // of the frame stored last
VideoFrame shownFrame{};
bool live = true;
std::vector<int> liveOffsets;

const Presenter* presenterWanted = FindPresenter("none");
bool displayNamed = false;
bool screenEverSet = false;
// Those that could not be taken: said once; their fall-back stands in from
// then on.
std::vector<const Presenter*> presentersFailed;
// The presenter that has the host's screen now, or null.
std::atomic<const Presenter*> presenterTaken{nullptr};

// QUAVERMILL_SNAPSHOT_HOLD: once the snapshot is taken, the presenter keeps
// showing its picture, so that a capture of the window can be laid over the
// PNG at leisure.
bool holdWanted = false;
bool held = false;
VideoFrame heldFrame{};
Palette16 heldColours{};

struct Snapshot {
  std::string path;
  bool pending = false;
  bool atEnd = false;
  uint64_t at = 0;
  bool havePrevious = false;
  VideoFrame previous{};
};
Snapshot snapshot;

VideoFrame Memory() {
  VideoFrame frame;
  std::memcpy(frame.data(), VideoMemory(), kVideoBytes);
  return frame;
}

constexpr const char* kSnapshotLabel = "QUAVERMILL_SNAPSHOT: ";

host::OutputFile& SnapshotFile() {
  static host::OutputFile* file = new host::OutputFile;  // never destroyed: exit hooks may run on another thread
  return *file;
}

// A picture that cannot be written ends the run at once, as a sound output
// does: one line, status 1, and the file at PATH as it was.
void WriteSnapshot(const uint8_t* cells) {
  snapshot.pending = false;
  const Palette16 colours = VgaColours();
  host::OutputFile& file = SnapshotFile();
  std::string error;
  if (file.IsOpen() || file.Open(snapshot.path, kSnapshotLabel, &error)) {
    const std::vector<uint8_t> png = host::EncodePng(640, 400, VgaRenderPixels(cells), colours);
    if (png.empty() || !file.Write(png.data(), png.size()) || !file.Commit()) {
      error = std::string(kSnapshotLabel) + "cannot write " + Printable(snapshot.path) + ": " +
              (png.empty() ? "the picture could not be compressed" : file.Failure());
      file.Discard();
    }
  }
  if (!error.empty()) {
    const std::string line = "quavmill: " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    ExitProgram(1);
  }
  if (!holdWanted) return;
  std::lock_guard<std::mutex> lock(frameLock);
  std::memcpy(heldFrame.data(), cells, kVideoBytes);
  heldColours = colours;
  held = true;
}

// The title's cells, as the program's screen placed them (TitleField); read
// by the window's thread.
struct alignas(8) TitlePlace {  // aligned: a lock-free atomic without libatomic (clang)
  int offset = 0, width = 0;
};
std::atomic<TitlePlace> titlePlace{};
static_assert(std::atomic<TitlePlace>::is_always_lock_free);

}  // namespace

void ShowVideoMemoryLive() {
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  live = true;
}

void KeepCellsLive(std::initializer_list<std::pair<int, int>> cells) {
  std::lock_guard<std::mutex> lock(frameLock);
  liveOffsets.clear();
  for (auto [row, column] : cells)
    if (row >= 0 && row < 50 && column >= 0 && column < 80) liveOffsets.push_back(2 * (80 * row + column));
}

void TitleField(int row, int firstColumn, int width) {
  const bool fits = row >= 0 && row < 50 && firstColumn >= 0 && width > 0 && firstColumn + width <= 80;
  titlePlace.store(fits ? TitlePlace{2 * (80 * row + firstColumn), width} : TitlePlace{});
}

void StampFrame(uint16_t writePos) {
  const Presenter* taken = presenterTaken.load();
  const bool presenting = taken && taken->active() && !VirtualTime();
  if (!presenting && !snapshot.pending) return;
  const uint64_t stamp = CardHearingTimeOf(writePos);
  if (snapshot.pending && !snapshot.atEnd) {
    // The picture on the screen when the DAC plays sample `at` is the last
    // frame stamped at or before it.
    if (stamp >= snapshot.at) {
      WriteSnapshot(stamp == snapshot.at || !snapshot.havePrevious ? VideoMemory() : snapshot.previous.data());
    } else {
      snapshot.previous = Memory();
      snapshot.havePrevious = true;
    }
  }
  if (!presenting) return;
  std::lock_guard<std::mutex> lock(frameLock);
  live = false;
  // A frame belongs to the place in the play buffer it was stored for, and
  // the queue is kept in the order the places are heard. When the program
  // stores for a place heard before the last one it stored for (a key read
  // during a wait makes it refill a half the card has not left), the frames
  // waiting for the places between the card and this one went with samples
  // that are now overwritten; those for places heard later still hold.
  if (stamp < lastStamp) {
    const uint64_t now = CardSamplesPlayed();
    frameQueue.erase_if([&](const Stamped& f) { return f.stamp > now && f.stamp <= stamp; });
  }
  lastStamp = stamp;
  size_t at = frameQueue.place(stamp);
  VideoFrame cells = Memory();
  if (at != 0) {
    // The cells shown live are no part of a stamped frame: a frame that
    // differs only there (the status lamp) is the same frame, and a
    // presenter that sleeps until the next frame is due sleeps on.
    const VideoFrame& before = frameQueue.at(at - 1).cells;
    for (int offset : liveOffsets) {
      cells[offset] = before[offset];
      cells[offset + 1] = before[offset + 1];
    }
    if (cells == before) return;
  }
  if (frameQueue.size() >= kMaxQueuedFrames) {
    frameQueue.pop_front();
    at = frameQueue.place(stamp);
  }
  frameQueue.insert(at, stamp, cells);
}

namespace {

// What is heard now: the DAC's count less what the audio device still holds.
// The count moves a device buffer at a time (some 85 ms), in the device's
// callbacks; between two of them what is heard moves on at the card's rate,
// from the moment the count was seen to move (never ahead of the sound), to
// at most the count itself. Without it frames would come in bursts of a
// buffer, and a presenter would wake again and again for a frame not yet due.
struct HeardClock {
  uint64_t dac = ~uint64_t{0};
  std::chrono::steady_clock::time_point seen{};
};
HeardClock heardClock;  // under frameLock

uint64_t HeardNow() {
  const uint64_t dac = CardSamplesPlayed();
  const uint64_t delay = host::AudioDelaySourceSamples();
  const auto now = std::chrono::steady_clock::now();
  if (dac != heardClock.dac) heardClock = {dac, now};
  const double since = std::chrono::duration<double>(now - heardClock.seen).count();
  const uint64_t moved = static_cast<uint64_t>(since * CardRate(DacFirstTimeConstant()));
  return (dac > delay ? dac - delay : 0) + std::min(moved, delay);
}

}  // namespace

void VgaFrameToShow(VideoFrame& out) {
  std::lock_guard<std::mutex> lock(frameLock);
  // The presenter reads video memory while the CPU writes it, as the
  // adapter's scan-out does; a cell caught between its two bytes is redrawn
  // at the next frame.
  if (live || VirtualTime()) {
    std::memcpy(shownFrame.data(), VideoMemory(), kVideoBytes);
  } else {
    const uint64_t played = HeardNow();
    while (!frameQueue.empty() && frameQueue.front().stamp <= played) {
      shownFrame = frameQueue.front().cells;
      frameQueue.pop_front();
    }
    const uint8_t* memory = VideoMemory();
    for (int offset : liveOffsets) {
      shownFrame[offset] = memory[offset];
      shownFrame[offset + 1] = memory[offset + 1];
    }
  }
  out = shownFrame;
}

int VgaNextFrameDueMs(int longest) {
  std::lock_guard<std::mutex> lock(frameLock);
  if (held) return longest;
  if (live || VirtualTime()) return -1;
  if (frameQueue.empty()) return longest;  // frames are stamped well ahead of their time
  const uint64_t played = HeardNow(), stamp = frameQueue.front().stamp;
  if (stamp <= played) return 0;
  // At the rate output began with: the rate keys change it by a little, and
  // a frame is looked at again at the latest `longest` later.
  const double ms = static_cast<double>(stamp - played) * 1000.0 / CardRate(DacFirstTimeConstant());
  return ms >= longest ? longest : static_cast<int>(ms) + 1;
}

void VgaChoosePresenter(const Presenter* presenter, bool display) {
  presenterWanted = presenter ? presenter : FindPresenter("none");
  displayNamed = display;
  presentersFailed.clear();
}

void VgaSetSnapshot(const char* path, bool atEnd, uint64_t samples, bool hold) {
  snapshot = Snapshot{};
  SnapshotFile().Discard();
  holdWanted = hold;
  if (!path || !*path) return;
  snapshot.path = path;
  snapshot.pending = true;
  snapshot.atEnd = atEnd;
  snapshot.at = samples;
}

namespace {
void PresentedFrame(VideoFrame& frame, Palette16& colours) {
  {
    std::lock_guard<std::mutex> lock(frameLock);
    if (held) {
      frame = heldFrame;
      colours = heldColours;
      return;
    }
  }
  VgaFrameToShow(frame);
  colours = VgaColours();
}

// The title's field in the frame shown (the window keeps only its printable
// characters).
std::string TitleText(const VideoFrame& frame) {
  const TitlePlace place = titlePlace.load();
  std::string text;
  for (int i = 0; i < place.width; ++i) text += static_cast<char>(frame[place.offset + 2 * i]);
  return text;
}

// Closing the window is hanging up the terminal: the run ends as by SIGHUP,
// through the exit hooks.
void WindowClosed() { ExitProgram(129); }

constexpr ScreenFeed kFeed = {&PresentedFrame, &VgaGlyph,          &VgaRenderPixelsInto,
                              &TitleText,      &VgaNextFrameDueMs, &WindowClosed};
}  // namespace

bool OpenSnapshotFile(std::string* error) {
  if (!snapshot.pending) return true;
  if (SnapshotFile().Open(snapshot.path, kSnapshotLabel, error)) return true;
  snapshot.pending = false;  // refused: nothing more to say about it
  return false;
}

bool SnapshotNeverTaken() { return snapshot.pending && !screenEverSet; }

void FramesEnterScreen() {
  screenEverSet = true;
  // The presenter wanted, or its fall-back (and, where the row says so, the
  // reason on stderr, once). One that failed is not tried again.
  for (const Presenter* p = presenterWanted; p;) {
    const bool failedBefore = std::find(presentersFailed.begin(), presentersFailed.end(), p) != presentersFailed.end();
    std::string reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    if (!failedBefore && (!p->needsDisplay || displayNamed) && p->take(kFeed, &reason)) {
      presenterTaken.store(p);
      return;
    }
    if (!p->fallback) NoResource(reason.c_str());
    if (!failedBefore) presentersFailed.push_back(p);
    if (!failedBefore && p->saysFallback) {
      const Presenter* next = FindPresenter(p->fallback);
      const std::string line = "quavmill: no " + std::string(p->noun) + " (" + Printable(reason) +
                               "); the screen goes to the " + (next ? next->noun : p->fallback) + ".\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    p = FindPresenter(p->fallback);
  }
}

void FramesLeaveScreen(int rows) {
  if (snapshot.pending && rows == 50) WriteSnapshot(VideoMemory());
  if (const Presenter* taken = presenterTaken.exchange(nullptr)) taken->giveBack();
  GiveBackEveryPresenter();
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  live = true;
  held = false;
}

void ResetFrames() {
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  lastStamp = 0;
  live = true;
  liveOffsets.clear();
  presenterWanted = FindPresenter("none");
  displayNamed = false;
  presentersFailed.clear();
  holdWanted = held = false;
  screenEverSet = false;
  titlePlace.store(TitlePlace{});
  snapshot = Snapshot{};
  SnapshotFile().Discard();
}

}  // namespace pc
