// PNG: signature, IHDR (4-bit indexed), PLTE, one IDAT holding the zlib
// stream of the scan lines, IEND.
#include "pc/host/png.h"

#include <algorithm>
#include <mutex>

#include <zlib.h>

namespace pc::host {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  Put32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}
}  // namespace

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& pixels,
                               const std::array<std::array<uint8_t, 3>, 16>& palette, int level) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {4, 3, 0, 0, 0});  // 4 bits, indexed, deflate, filter 0, no interlace
  Chunk(out, "IHDR", header);
  std::vector<uint8_t> plte;
  for (const auto& c : palette) plte.insert(plte.end(), c.begin(), c.end());
  Chunk(out, "PLTE", plte);

  // Each scan line: filter type 0, then two pixels a byte, high nibble first.
  const size_t lineBytes = 1 + (static_cast<size_t>(width) + 1) / 2;
  std::vector<uint8_t> raw(lineBytes * height, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* line = &raw[y * lineBytes + 1];
    for (int x = 0; x < width; ++x) {
      const uint8_t p = pixels[static_cast<size_t>(y) * width + x] & 15;
      line[x / 2] |= (x & 1) ? p : static_cast<uint8_t>(p << 4);
    }
  }
  // zlib's deflate: the screen's large runs of one colour shrink some twenty
  // times against stored blocks. One stream, kept and reset: making a stream
  // anew costs more than compressing a small picture.
  struct Deflater {
    z_stream z{};
    int level = -1;
    bool small = false;
    ~Deflater() {
      if (level >= 0) deflateEnd(&z);
    }
  };
  // One stream for the process, one thread at a time (the snapshot's and
  // the terminal's pictures may be made at once).
  static std::mutex lock;
  static Deflater& d = *new Deflater;  // never destroyed: a presenter may still be drawing at exit
  std::lock_guard<std::mutex> guard(lock);
  // A small picture (a tile) needs no large window, nor a hash table that a
  // reset would clear.
  const bool small = raw.size() <= 4096;
  if (d.level != level || d.small != small) {
    if (d.level >= 0) deflateEnd(&d.z);
    d.z = z_stream{};
    d.small = small;
    d.level =
        deflateInit2(&d.z, level, Z_DEFLATED, small ? 12 : 15, small ? 2 : 8, Z_DEFAULT_STRATEGY) == Z_OK ? level : -1;
    if (d.level < 0) return {};
  } else if (deflateReset(&d.z) != Z_OK) {
    return {};
  }
  std::vector<uint8_t> zlib(deflateBound(&d.z, static_cast<uLong>(raw.size())));
  d.z.next_in = raw.data();
  d.z.avail_in = static_cast<uInt>(raw.size());
  d.z.next_out = zlib.data();
  d.z.avail_out = static_cast<uInt>(zlib.size());
  if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return {};
  zlib.resize(zlib.size() - d.z.avail_out);
  Chunk(out, "IDAT", zlib);
  Chunk(out, "IEND", {});
  return out;
}

}  // namespace pc::host
