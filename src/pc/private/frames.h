#pragma once
// Between the VGA adapter and the presentation of its picture on the host
// (frames.cpp): the adapter says when the 50-row screen starts and ends.
#include <string>

namespace pc {

// The 50-row screen is set up: the presenter may take the terminal.
void FramesEnterScreen();
// A mode set leaves the screen (rows: the rows it had; 50 lets a snapshot
// that never found its moment show the screen as play left it): the terminal
// is given back and the frames not yet shown are dropped.
void FramesLeaveScreen(int rows);
// Opens the file of the snapshot asked for (if any) and checks it can be
// written there: at start-up, so that a path that cannot be written fails
// before the run. False with a one-line reason.
bool OpenSnapshotFile(std::string* error);
// A snapshot was asked for and the 50-row screen was never set up (the
// program ran without its screen), so none was taken.
bool SnapshotNeverTaken();
// Tests: no frames, no snapshot, no presenter wanted.
void ResetFrames();

}  // namespace pc
