#pragma once
// The one zlib call the PNG writer makes, for the browser build, which has no
// zlib library of its own (web/deflate_stored.cpp): a valid zlib stream of
// stored blocks. The pictures are the same; only the file is larger.
#include <cstddef>

using Bytef = unsigned char;
using uLong = unsigned long;
using uLongf = unsigned long;
constexpr int Z_OK = 0;
constexpr int Z_BUF_ERROR = -5;
constexpr int Z_BEST_COMPRESSION = 9;

uLong compressBound(uLong sourceLen);
int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
