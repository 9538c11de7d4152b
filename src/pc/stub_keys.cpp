// Placeholder until the keyboard lands.
#include "pc/dos.h"
namespace pc {
bool KeyWaiting() { return false; }
uint8_t ReadKey() { return 0; }
}  // namespace pc
