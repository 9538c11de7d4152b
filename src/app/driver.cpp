// The program driver: command line, play buffer, screen set-up, the loop over
// module names and matching files, and every end of the program.
#include "app/driver.h"

#include <cstring>

#include "app/command_line.h"
#include "app/settings.h"
#include "module/module.h"
#include "pc/dos.h"
#include "pc/vga.h"
#include "player/player.h"
#include "screen/screen.h"
#include "sound/sound.h"

namespace {

constexpr const char* kUsage =
    "Quavermill Usage:\r\n\n"
    "QUAVMILL ModuleName ModuleName . . . <Options>\r\n\n"
    "Where ModuleName is a compulsory specification of filename(s) to play\r\n"
    "(wildcards and multiple names are allowed), and <Options> can be any of\r\n"
    "the following:\r\n\n"
    "/S=Samplingrate - Set the sampling rate (quality) of the MOD.\r\n"
    "                  Note that 20000 Hz is a good value for a 386/20 MHz.\r\n"
    "/NoScreen       - Disable ALL screen writing (useful in MultiTaskers).\r\n"
    "/Ntsc           - Activate standard Amiga NTSC timing (DEFAULT).\r\n"
    "/Pal            - Activate European Amiga PAL mode timing (use on some MODs).\r\n";

[[noreturn]] void ShowUsage() {
  RestoreTextMode();
  pc::ConsoleOut(kUsage);
  pc::SpeakerTone(2600);
  pc::DelayMs(500);
  pc::SpeakerOff();
  pc::DelayMs(500);
  pc::ExitProgram(0);
}

[[noreturn]] void EndWithError(const char* message) {
  RestoreTextMode();
  pc::ConsoleErr(message);
  pc::ExitProgram(1);
}

}  // namespace

void QuavermillHelp() {
  // The screen was never taken, so nothing to restore and no second to wait.
  pc::ConsoleOut(kUsage);
  pc::ExitProgram(0);
}

void QuavermillMain(int argc, char** argv) {
  pc::SetExtendedCtrlBreak(false);
  if (argc < 2) ShowUsage();

  ReadArguments(argc, argv);
  LimitSamplingRate();

  auto* playBuffer = static_cast<uint8_t*>(pc::AllocBlock(kPlayBufferSize));
  if (!playBuffer) EndWithError("Memory Allocation Error: PLAY BUFFER.\r\n");
  // Silence everywhere until the output start-up lays out its blocks: the
  // card must never play uninitialised memory.
  std::memset(playBuffer, 128, kPlayBufferSize);

  if (ModuleNameCount == 0) EndWithError("No songs specified!\r\n");

  if (ScreenOn) {
    FadePalette();
    pc::ClearScreen();
    LoadScreenFont();
    SetScreenPalette();
    HideCursor();
  }

  for (int n = 0; n < ModuleNameCount; ++n) {
    const std::string pattern = SearchPattern(ModuleNameList[n], argv);
    if (const std::string note = SearchPatternNote(ModuleNameList[n], argv); !note.empty())
      pc::ExplainSearch(pattern, note);
    pc::FindData found;
    if (!pc::FindFirst(pattern, 0, found)) continue;
    do {
      if (ScreenOn) std::memcpy(pc::VideoMemory(), ScreenTemplate.data(), ScreenTemplate.size());
      LoadModule(ModuleFileName(pattern, found.name).c_str());
      if (PlayModule(playBuffer) == 0) {
        pc::FreeBlock(playBuffer);
        RestoreTextMode();
        pc::ExitProgram(0);
      }
      ReleaseModule();
    } while (pc::FindNext(found));
  }

  pc::FreeBlock(playBuffer);
  RestoreTextMode();
  pc::ExitProgram(0);
}
