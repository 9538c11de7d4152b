// Placeholder until the VGA lands.
#include "pc/vga.h"
namespace pc {
static uint8_t video[8000];
uint8_t* VideoMemory() { return video; }
void BiosSetMode(uint8_t) {}
uint8_t BiosGetMode() { return 3; }
int BiosTextRows() { return 25; }
void BiosLoadUserFont(const uint8_t*, int, int, int, int) {}
void BiosSetCursorShape(uint8_t, uint8_t) {}
DacColour DacEntry(uint8_t) { return {}; }
}  // namespace pc
