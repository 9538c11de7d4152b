// The kitty graphics protocol's commands: APC G with its control keys, the
// payload in base64, cut in chunks of 4096 characters (each but the last a
// multiple of four, as the protocol wants) so that no command grows long.
#include <algorithm>
#include <cstring>

#include "pc/host/pixels.h"

namespace pc::host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kChunkChars = 4096, kChunkBytes = kChunkChars / 4 * 3;

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(quad, 4);
  }
  if (i < size) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// The keys of a chunk: the command's own on the first, only m (and q, so that
// no chunk is answered) on the others; m only where there is more than one.
void AppendChunk(std::string& out, std::string_view control, bool first, bool more, bool single) {
  out += "\x1b_G";
  if (first) {
    out += control;
    if (!single) out += more ? ",m=1" : ",m=0";
  } else {
    out += more ? "m=1,q=2" : "m=0,q=2";
  }
  out += ';';
}

}  // namespace

std::string Base64(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  AppendBase64(out, data, size);
  return out;
}

std::string Base64Plain(const uint8_t* data, size_t size) {
  std::string out;
  int bits = 0, have = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int b = 7; b >= 0; --b) {
      bits = (bits << 1) | ((data[i] >> b) & 1);
      if (++have == 6) {
        out += kAlphabet[bits];
        bits = have = 0;
      }
    }
  }
  if (have > 0) out += kAlphabet[bits << (6 - have)];
  while (out.size() % 4) out += '=';
  return out;
}

std::string KittyCommand(std::string_view control, const std::vector<uint8_t>& payload) {
  std::string out;
  const size_t chunks = payload.empty() ? 1 : (payload.size() + kChunkBytes - 1) / kChunkBytes;
  out.reserve(payload.size() / 3 * 4 + chunks * 24 + control.size());
  for (size_t n = 0; n < chunks; ++n) {
    const size_t at = n * kChunkBytes, size = std::min(kChunkBytes, payload.size() - std::min(at, payload.size()));
    AppendChunk(out, control, n == 0, n + 1 < chunks, chunks == 1);
    AppendBase64(out, payload.data() + at, size);
    out += "\x1b\\";
  }
  return out;
}

std::string KittyCommandPlain(std::string_view control, const std::vector<uint8_t>& payload) {
  const std::string text = Base64Plain(payload.data(), payload.size());
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size(); at += kChunkChars) parts.push_back(text.substr(at, kChunkChars));
  if (parts.empty()) parts.emplace_back();
  std::string out;
  for (size_t n = 0; n < parts.size(); ++n) {
    out += "\x1b_G";
    if (n == 0)
      out += std::string(control) + (parts.size() == 1 ? "" : ",m=1");
    else
      out += n + 1 < parts.size() ? "m=1,q=2" : "m=0,q=2";
    out += ';' + parts[n] + "\x1b\\";
  }
  return out;
}

// Every placement and the images' data, quietly.
std::string_view KittyDeleteAll() { return "\x1b_Ga=d,d=A,q=2\x1b\\"; }

}  // namespace pc::host
