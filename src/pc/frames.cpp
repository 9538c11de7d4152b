// The picture in step with the sound. The mixer runs up to two play-buffer
// halves ahead of the card's DAC, so the program's screen stamps what it drew
// with the play-buffer offset it mixed up to (ScreenTiming), and the presenter
// shows a frame when the DAC reaches that offset. The PNG snapshot is taken
// here too, at the frame that goes with a given sample.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pc/host/audio.h"
#include "pc/host/png.h"
#include "pc/host/terminal.h"
#include "pc/private/dos.h"
#include "pc/private/frames.h"
#include "pc/private/machine.h"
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
std::mutex frameLock;
std::deque<Stamped> frameQueue;
uint64_t lastStamp = 0;  // of the frame stored last
VideoFrame shownFrame{};
bool live = true;
std::vector<int> liveOffsets;
constexpr size_t kMaxQueuedFrames = 600;  // about 12 s of ticks; far more than two halves

bool terminalWanted = false;
bool screenEverSet = false;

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

void WriteSnapshot(const uint8_t* cells) {
  snapshot.pending = false;
  host::WritePng(snapshot.path, 640, 400, VgaRenderPixels(cells), VgaColours());
}

void ShowLive() {
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  live = true;
}

void KeepLive(std::initializer_list<std::pair<int, int>> cells) {
  std::lock_guard<std::mutex> lock(frameLock);
  liveOffsets.clear();
  for (auto [row, column] : cells)
    if (row >= 0 && row < 50 && column >= 0 && column < 80) liveOffsets.push_back(2 * (80 * row + column));
}

void FrameDone(uint16_t writePos) {
  const bool presenting = host::TerminalActive() && !VirtualTime();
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
    std::erase_if(frameQueue, [&](const Stamped& f) { return f.stamp > now && f.stamp <= stamp; });
  }
  lastStamp = stamp;
  auto at = std::upper_bound(frameQueue.begin(), frameQueue.end(), stamp,
                             [](uint64_t s, const Stamped& f) { return s < f.stamp; });
  if (at != frameQueue.begin() && std::memcmp(std::prev(at)->cells.data(), VideoMemory(), kVideoBytes) == 0) return;
  if (frameQueue.size() >= kMaxQueuedFrames) {
    frameQueue.pop_front();
    at = std::upper_bound(frameQueue.begin(), frameQueue.end(), stamp,
                          [](uint64_t s, const Stamped& f) { return s < f.stamp; });
  }
  frameQueue.insert(at, {stamp, Memory()});
}

}  // namespace

void ScreenTiming(ScreenEvent event, uint16_t writePos, std::initializer_list<std::pair<int, int>> cells) {
  switch (event) {
    case ScreenEvent::FrameDone:
      FrameDone(writePos);
      break;
    case ScreenEvent::ShowLive:
      ShowLive();
      break;
    case ScreenEvent::KeepLive:
      KeepLive(cells);
      break;
  }
}

void VgaFrameToShow(VideoFrame& out) {
  std::lock_guard<std::mutex> lock(frameLock);
  // The presenter reads video memory while the CPU writes it, as the
  // adapter's scan-out does; a cell caught between its two bytes is redrawn
  // at the next frame.
  if (live || VirtualTime()) {
    std::memcpy(shownFrame.data(), VideoMemory(), kVideoBytes);
  } else {
    // What is heard now: the DAC's count less what the audio device still holds.
    const uint64_t dac = CardSamplesPlayed();
    const uint64_t delay = host::AudioDelayCardSamples();
    const uint64_t played = dac > delay ? dac - delay : 0;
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

void VgaEnableTerminal(bool on) { terminalWanted = on; }

void VgaSetSnapshot(const char* path, bool atEnd, uint64_t samples) {
  snapshot = Snapshot{};
  if (!path || !*path) return;
  snapshot.path = path;
  snapshot.pending = true;
  snapshot.atEnd = atEnd;
  snapshot.at = samples;
}


namespace {
void PresentedFrame(VideoFrame& frame, Palette16& colours) {
  VgaFrameToShow(frame);
  colours = VgaColours();
}
}  // namespace

bool SnapshotNeverTaken() { return snapshot.pending && !screenEverSet; }

void FramesEnterScreen() {
  screenEverSet = true;
  if (terminalWanted && !host::TerminalTake(&PresentedFrame, &VgaGlyph)) NoResource("a thread for the screen");
}

void FramesLeaveScreen(int rows) {
  if (snapshot.pending && rows == 50) WriteSnapshot(VideoMemory());
  host::TerminalGiveBack();
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  live = true;
}

void ResetFrames() {
  std::lock_guard<std::mutex> lock(frameLock);
  frameQueue.clear();
  lastStamp = 0;
  live = true;
  liveOffsets.clear();
  terminalWanted = false;
  screenEverSet = false;
  snapshot = Snapshot{};
}

}  // namespace pc
