#pragma once
// The ways the stand-in's screen can be shown on the host, one row each
// (presenters.cpp). A new presenter is one row there and its host end in
// src/pc/host/: QUAVERMILL_SCREEN's words, its error text, the fall-back and
// the giving back at every way out all come from the table.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/frame.h"

namespace pc {

// What the stand-in offers a presenter; each takes what it needs.
struct ScreenFeed {
  // The picture to show now and its 16 colours.
  void (*frames)(VideoFrame& frame, Palette16& colours);
  // One glyph of the loaded font (8 rows, bit 7 leftmost).
  std::array<uint8_t, 8> (*glyph)(uint8_t code);
  // 640x400 colour numbers of a frame, cell rows firstRow..endRow-1 anew.
  void (*pixels)(const uint8_t* cells, std::vector<uint8_t>& out, int firstRow, int endRow);
  // The raw bytes of the title field in a frame (the program places it).
  std::string (*title)(const VideoFrame& frame);
  // Milliseconds until the next frame is due (at most `longest`); -1: any time.
  int (*nextDueMs)(int longest);
  // The user closed the presenter's own window: the run ends.
  void (*closed)();
};

struct Presenter {
  const char* name;  // as QUAVERMILL_SCREEN spells it (any case)
  const char* noun;  // for the user: "no window (...)"
  // Takes the host's screen and presents frames from the feed on a thread
  // of its own. False with the reason for the user when it cannot.
  bool (*take)(const ScreenFeed& feed, std::string* reason);
  // Stops presenting and gives the host's screen back as it was.
  // Idempotent; any thread (it is an exit hook).
  void (*giveBack)();
  bool (*active)();
  // Needs DISPLAY or WAYLAND_DISPLAY; without either it is not tried.
  bool needsDisplay;
  // The row taken instead when this one cannot be; null: the run cannot go
  // on without it.
  const char* fallback;
  // Whether the fall-back is said, once, on stderr (a choice the user made
  // that could not be kept), or quiet (a presenter tried where it may be).
  bool saysFallback;
};

// Every row; the first is what an unset QUAVERMILL_SCREEN means.
std::span<const Presenter> Presenters();
// The row named `name` in any case (empty: the first), or null.
const Presenter* FindPresenter(std::string_view name);
// "terminal, window or none": the names, for a message.
std::string PresenterNames();
// Every presenter gives the host's screen back.
void GiveBackEveryPresenter();

}  // namespace pc
