#pragma once
// The user's terminal, owned in one place: the line mode of stdin (raw keys)
// and the screen modes of stdout (alternate screen, hidden cursor, no line
// wrapping). Everything the program changes on the terminal is taken here and
// given back here, so that no exit path, signal or job-control stop can leave
// it changed. Frame drawing (terminal.cpp) and key decoding (keyboard.cpp)
// stay where they are and only ask this owner.
#include <string_view>

namespace pc::host {

// Raw keys on stdin when it is a terminal. Idempotent; false when stdin is
// no terminal (or the terminal was given back for good).
bool ConsoleTakeKeys();
// The player's screen on stdout when it is a terminal. Idempotent.
bool ConsoleTakeScreen();
// The screen as it was (a mode set leaves the player's screen); keys stay raw.
void ConsoleReleaseScreen();
// The bytes that show the player's screen and give it back, as the
// terminal spells them (each at most 256 bytes; false, nothing changed,
// when longer). Before the screen is taken.
bool ConsoleSetScreenModes(std::string_view enter, std::string_view leave);
// Everything taken, as it was, for good: later takes do nothing. Any thread;
// the exit hooks run it.
void ConsoleGiveBack();
// Job control: the terminal as it was while the program is stopped or in the
// background; taken again (and the screen redrawn whole) when it is in the
// foreground once more. Resume does nothing while the job is in the background.
void ConsoleSuspend();
void ConsoleResume();

// A job brought to the foreground is not always told so by a signal (a
// shell's "fg" of a job that was not stopped): the presenter and the key
// reader call this now and then while they are idle, and what is wanted is
// applied once the job owns the terminal.
void ConsoleRecheck();

// Whether the screen is taken and showing now (not suspended, not given back).
bool ConsoleScreenShowing();
// Whether keys may be read now (taken, in the foreground, not suspended): a
// read from the background would stop the program.
bool ConsoleKeysLive();
// Writes frame bytes while the screen is showing; false when it is not (the
// bytes are dropped). One writer at a time.
bool ConsoleWriteScreen(std::string_view bytes);
// Bytes written before the screen is left, at every way out (give-back,
// release, a stop): what deletes pictures the terminal keeps apart from its
// cells (kitty's images). Empty for none.
void ConsoleSetLeaveBytes(std::string_view bytes);
// Once after each take or resume: the terminal's contents are unknown, so
// the next frame must be whole.
bool ConsoleTakeRedraw();

}  // namespace pc::host
