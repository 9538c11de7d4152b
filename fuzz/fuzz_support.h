#pragma once
// What the fuzz targets share: module bytes into a file the loader can open,
// and program ends turned into exceptions so one run can go on to the next.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct ProgramEnded {
  int status;
};

// Once per process: exits throw ProgramEnded, the screen is off.
void Prepare();
// Writes the bytes to this process's scratch module file; returns its name.
const std::string& ScratchModule(const uint8_t* data, size_t size);
// Loads the scratch module; false when the loader ended the program.
bool LoadScratch(const uint8_t* data, size_t size);

}  // namespace fuzz
