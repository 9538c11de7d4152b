// A zlib stream made of stored deflate blocks (RFC 1950, 1951): header,
// blocks of at most 65535 bytes each, Adler-32 of the data.
#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {
constexpr uLong kBlock = 65535;
}

uLong compressBound(uLong sourceLen) { return 2 + sourceLen + 5 * (sourceLen / kBlock + 1) + 4; }

int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int) {
  if (*destLen < compressBound(sourceLen)) return Z_BUF_ERROR;
  Bytef* out = dest;
  *out++ = 0x78;  // deflate, 32 KB window
  *out++ = 0x01;  // no dictionary, fastest; 0x7801 is a multiple of 31
  uLong done = 0;
  do {
    const uLong n = sourceLen - done < kBlock ? sourceLen - done : kBlock;
    *out++ = done + n == sourceLen ? 1 : 0;  // BFINAL, BTYPE 00
    *out++ = static_cast<Bytef>(n & 0xFF);
    *out++ = static_cast<Bytef>(n >> 8);
    *out++ = static_cast<Bytef>(~n & 0xFF);
    *out++ = static_cast<Bytef>((~n >> 8) & 0xFF);
    std::memcpy(out, source + done, n);
    out += n;
    done += n;
  } while (done < sourceLen);
  uint32_t a = 1, b = 0;
  for (uLong i = 0; i < sourceLen; ++i) {
    a = (a + source[i]) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<Bytef>(adler >> shift);
  *destLen = static_cast<uLongf>(out - dest);
  return Z_OK;
}
