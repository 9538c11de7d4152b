// Writes the demo module to the file named on the command line:
//   compose_demo data/DEMO.MOD
#include <cstdio>
#include <exception>
#include <fstream>

#include "demo_composer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compose_demo OUTPUT.MOD\n");
    return 2;
  }
  try {
    const std::vector<uint8_t> bytes = demo::ComposeDemoModule();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "compose_demo: cannot write %s\n", argv[1]);
      return 1;
    }
    std::printf("%s: %zu bytes\n", argv[1], bytes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compose_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
