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

int deflateInit2(z_stream* strm, int, int, int, int, int) {
  *strm = z_stream{};
  return Z_OK;
}
int deflateReset(z_stream*) { return Z_OK; }
int deflateEnd(z_stream*) { return Z_OK; }
uLong deflateBound(z_stream*, uLong sourceLen) { return compressBound(sourceLen); }

int deflate(z_stream* strm, int flush) {
  if (flush != Z_FINISH) return Z_STREAM_ERROR;
  uLongf n = strm->avail_out;
  if (compress2(strm->next_out, &n, strm->next_in, strm->avail_in, 0) != Z_OK) return Z_BUF_ERROR;
  strm->next_in += strm->avail_in;
  strm->avail_in = 0;
  strm->next_out += n;
  strm->avail_out -= static_cast<uInt>(n);
  return Z_STREAM_END;
}
