#pragma once
// The zlib calls the PNG writer makes, for the browser build, which has no
// zlib library of its own (web/deflate_stored.cpp): a valid zlib stream of
// stored blocks, made in one call (Z_FINISH). The pictures are the same;
// only the file is larger.
#include <cstddef>

using Bytef = unsigned char;
using uInt = unsigned int;
using uLong = unsigned long;
using uLongf = unsigned long;
constexpr int Z_OK = 0;
constexpr int Z_STREAM_END = 1;
constexpr int Z_STREAM_ERROR = -2;
constexpr int Z_BUF_ERROR = -5;
constexpr int Z_FINISH = 4;
constexpr int Z_DEFLATED = 8;
constexpr int Z_DEFAULT_STRATEGY = 0;
constexpr int Z_BEST_COMPRESSION = 9;

struct z_stream {
  const Bytef* next_in = nullptr;
  uInt avail_in = 0;
  Bytef* next_out = nullptr;
  uInt avail_out = 0;
};

uLong compressBound(uLong sourceLen);
int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
int deflateInit2(z_stream* strm, int level, int method, int windowBits, int memLevel, int strategy);
int deflateReset(z_stream* strm);
int deflateEnd(z_stream* strm);
uLong deflateBound(z_stream* strm, uLong sourceLen);
// Only the whole input at once: flush must be Z_FINISH.
int deflate(z_stream* strm, int flush);
