// Placeholder until the keyboard lands.
#include "pc/dos.h"
#include "pc/machine.h"
namespace pc {
bool KeyWaiting() { return false; }
uint8_t ReadKey() { return 0; }
bool SetScriptedKeys(const std::string&, std::string*) { return true; }
bool ReadScreenSettings(std::string*) { return true; }
}  // namespace pc
