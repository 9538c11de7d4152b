// The terminal's pixels: the fast sixel and kitty encoders against their
// plain twins, byte for byte, on pictures and ranges from the input; and the
// start-up answers' reader on any bytes a terminal might send back.
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/host/pixels.h"
#include "pc/host/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pc::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TerminalAnswers answers = ParseTerminalAnswers(text);
  if (!answers.answered && (answers.kitty || answers.sixel)) std::abort();

  if (size < 9) return 0;
  // Header: scale, rows and columns of the image; then the picture, the
  // remaining bytes over and over.
  const int scale = 1 + data[0] % 3;
  const int height = kPictureHeight * scale, width = kPictureWidth * scale;
  const int top = (data[1] << 8 | data[2]) % height;
  const int end = top + 1 + (data[3] % 40);
  const int left = (data[4] << 8 | data[5]) % width;
  const int right = left + 1 + (data[6] << 8 | data[7]) % width;
  pc::Palette16 colours{};
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 3; ++k) colours[c][k] = data[(8 + 3 * c + k) % size];
  std::vector<uint8_t> pixels(size_t{kPictureWidth} * kPictureHeight);
  const uint8_t* body = data + 8;
  const size_t bodySize = size - 8;
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = body[(i / 7) % bodySize];  // runs, as on the screen
  if (EncodeSixel(pixels, colours, scale, top, std::min(end, height), left, std::min(right, width)) !=
      EncodeSixelPlain(pixels, colours, scale, top, std::min(end, height), left, std::min(right, width)))
    std::abort();

  const std::vector<uint8_t> payload(body, body + std::min<size_t>(bodySize, 20000));
  if (Base64(payload.data(), payload.size()) != Base64Plain(payload.data(), payload.size())) std::abort();
  if (KittyCommand("a=T,f=100", payload) != KittyCommandPlain("a=T,f=100", payload)) std::abort();
  return 0;
}
