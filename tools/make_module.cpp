// The scripts' module writer: a module described line by line on standard
// input, written by the tests' module builder (tests/support), so that the
// shell and Python tests, the reliability runs and the benchmarks make their
// fixtures with the same code as the unit tests.
//
//   make_module OUT.MOD < DESCRIPTION
//
// One statement a line; "#" starts a comment line. Text (names) takes C
// escapes \xHH, \\ and \s (a space at an end).
//   name TEXT                     the song name (the rest of the line)
//   layout 15|31                  15 records without a signature, or 31 (default)
//   signature TEXT                the 4 bytes at 1080 (default M.K.)
//   restart N                     the byte after the song length (default 127)
//   order P P ...                 the order list; the song length is its count
//   sample N WORDS VOLUME LOOPSTART LOOPLENGTH DATA [NAME]
//                                 record N (1..31, or a range as for cells),
//                                 in words; DATA is a list
//                                 joined by "+" of pieces, each optionally
//                                 "@BYTES" long (else to the end):
//                                   square:HALF:AMP  +AMP for HALF bytes, then -AMP
//                                   sine:PERIOD:AMP  AMP * sin, truncated
//                                   saw:PERIOD       -128 up to 127 over PERIOD bytes
//                                   const:V          V every byte
//                                 the rest of the sample is 0
//   finetune N F                  record N's finetune byte
//   cell PATTERNS ROWS CHANNELS SAMPLE PERIOD EFFECT PARAM
//                                 PATTERNS, ROWS and CHANNELS each a number,
//                                 A-B or A-B/STEP; later cells overwrite;
//                                 numbers decimal, or hex with 0x
//   cut BYTES                     write only the first BYTES of the file
// Exits 2 with a message naming the line on anything it cannot read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/module_builder.h"

namespace {

struct Range {
  int first, last, step;
};

long Number(const std::string& text) {
  size_t used = 0;
  const long v = std::stol(text, &used, 0);
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return v;
}

long Bounded(const std::string& text, long low, long high) {
  const long v = Number(text);
  if (v < low || v > high)
    throw std::out_of_range(text + " is not in " + std::to_string(low) + ".." + std::to_string(high));
  return v;
}

Range ParseRange(const std::string& text, int high) {
  Range r{0, 0, 1};
  std::string span = text;
  if (size_t slash = text.find('/'); slash != std::string::npos) {
    r.step = static_cast<int>(Bounded(text.substr(slash + 1), 1, high + 1));
    span = text.substr(0, slash);
  }
  if (size_t dash = span.find('-'); dash != std::string::npos) {
    r.first = static_cast<int>(Bounded(span.substr(0, dash), 0, high));
    r.last = static_cast<int>(Bounded(span.substr(dash + 1), r.first, high));
  } else {
    r.first = r.last = static_cast<int>(Bounded(span, 0, high));
  }
  return r;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (text[i + 1] == 's') {
      out += ' ';
      ++i;
    } else {
      out += text[i + 1];
      ++i;
    }
  }
  return out;
}

// The rest of the line after `words` words, as text.
std::string Rest(const std::string& line, int words) {
  size_t pos = 0;
  for (int w = 0; w < words; ++w) {
    pos = line.find_first_not_of(' ', pos);
    pos = pos == std::string::npos ? line.size() : line.find(' ', pos);
    if (pos == std::string::npos) return "";
  }
  pos = line.find_first_not_of(' ', pos);
  return pos == std::string::npos ? "" : Unescape(line.substr(pos));
}

std::vector<int8_t> SampleData(const std::string& shapes, size_t bytes) {
  std::vector<int8_t> data;
  std::stringstream pieces(shapes);
  std::string piece;
  while (std::getline(pieces, piece, '+')) {
    size_t count = bytes - std::min(bytes, data.size());
    if (size_t at = piece.find('@'); at != std::string::npos) {
      count = static_cast<size_t>(Bounded(piece.substr(at + 1), 0, 131070));
      piece = piece.substr(0, at);
    }
    std::vector<std::string> f;
    std::stringstream parts(piece);
    for (std::string p; std::getline(parts, p, ':');) f.push_back(p);
    auto need = [&](size_t n) {
      if (f.size() != n) throw std::invalid_argument("sample data piece \"" + piece + "\"");
    };
    for (size_t i = 0; i < count; ++i) {
      long v = 0;
      if (f[0] == "square") {
        need(3);
        const long half = Bounded(f[1], 1, 65535), amp = Bounded(f[2], -128, 127);
        v = (i / half) % 2 ? -amp : amp;
      } else if (f[0] == "sine") {
        need(3);
        const long period = Bounded(f[1], 1, 65535), amp = Bounded(f[2], -128, 127);
        v = static_cast<long>(amp * std::sin(2 * M_PI * static_cast<double>(i) / period));
      } else if (f[0] == "saw") {
        need(2);
        const long period = Bounded(f[1], 1, 256);
        v = static_cast<long>(i % period) * 256 / period - 128;
      } else if (f[0] == "const") {
        need(2);
        v = Bounded(f[1], -128, 255);
      } else {
        throw std::invalid_argument("sample data \"" + f[0] + "\"");
      }
      data.push_back(static_cast<int8_t>(v));
    }
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_module OUT.MOD < DESCRIPTION\n");
    return 2;
  }
  fixture::Module m;
  size_t cut = SIZE_MAX;
  std::string line;
  int number = 0;
  try {
    while (std::getline(std::cin, line)) {
      ++number;
      std::stringstream words(line);
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      if (w.empty() || w[0][0] == '#') continue;
      auto count = [&](size_t low, size_t high) {
        if (w.size() < low || w.size() > high) throw std::invalid_argument("wrong number of words");
      };
      const std::string& what = w[0];
      if (what == "name") {
        m.name = Rest(line, 1);
      } else if (what == "layout") {
        count(2, 2);
        m.fifteenRecords = Number(w[1]) == 15;
      } else if (what == "signature") {
        m.signature = Rest(line, 1);
      } else if (what == "restart") {
        count(2, 2);
        m.unusedByte = static_cast<uint8_t>(Bounded(w[1], 0, 255));
      } else if (what == "order") {
        count(2, 129);
        for (size_t i = 1; i < w.size(); ++i) m.order[i - 1] = static_cast<uint8_t>(Bounded(w[i], 0, 255));
        m.songLength = static_cast<uint8_t>(w.size() - 1);
      } else if (what == "sample") {
        count(7, 64);
        const Range records = ParseRange(w[1], 31);
        if (records.first < 1) throw std::out_of_range("record 0");
        for (int r = records.first; r <= records.last; r += records.step) {
          const size_t n = static_cast<size_t>(r);
          if (m.samples.size() < n) m.samples.resize(n, fixture::Sample{"", 0, 0, 0, 0, 1, {}});
          fixture::Sample& s = m.samples[n - 1];
          s.lengthWords = static_cast<uint16_t>(Bounded(w[2], 0, 65535));
          s.volume = static_cast<uint8_t>(Bounded(w[3], 0, 255));
          s.loopStartWords = static_cast<uint16_t>(Bounded(w[4], 0, 65535));
          s.loopLengthWords = static_cast<uint16_t>(Bounded(w[5], 0, 65535));
          s.data = SampleData(w[6], 2u * s.lengthWords);
          s.name = Rest(line, 7);
        }
      } else if (what == "finetune") {
        count(3, 3);
        const size_t n = static_cast<size_t>(Bounded(w[1], 1, 31));
        if (m.samples.size() < n) m.samples.resize(n, fixture::Sample{"", 0, 0, 0, 0, 1, {}});
        m.samples[n - 1].finetune = static_cast<uint8_t>(Bounded(w[2], 0, 255));
      } else if (what == "cell") {
        count(8, 8);
        const Range patterns = ParseRange(w[1], 255);
        const Range rows = ParseRange(w[2], 63), channels = ParseRange(w[3], 3);
        const fixture::Cell cell{
            static_cast<uint8_t>(Bounded(w[4], 0, 255)), static_cast<uint16_t>(Bounded(w[5], 0, 4095)),
            static_cast<uint8_t>(Bounded(w[6], 0, 15)), static_cast<uint8_t>(Bounded(w[7], 0, 255))};
        for (int p = patterns.first; p <= patterns.last; p += patterns.step)
          for (int r = rows.first; r <= rows.last; r += rows.step)
            for (int c = channels.first; c <= channels.last; c += channels.step) m.At(p, r, c) = cell;
      } else if (what == "cut") {
        count(2, 2);
        cut = static_cast<size_t>(Bounded(w[1], 0, 1L << 30));
      } else {
        throw std::invalid_argument("unknown statement \"" + what + "\"");
      }
    }
    // The patterns the order list names are all there, empty if not set.
    int highest = 0;
    for (int i = 0; i < m.songLength; ++i) highest = std::max(highest, static_cast<int>(m.order[i]));
    if (m.patterns.size() <= static_cast<size_t>(highest)) m.At(highest, 0, 0);
    // Unused records as trackers write them: a loop of one word, no loop.
    m.samples.resize(m.fifteenRecords ? 15 : 31, fixture::Sample{"", 0, 0, 0, 0, 1, {}});
    m.WriteTo(argv[1], cut);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_module: line %d: %s\n", number, e.what());
    return 2;
  }
  return 0;
}
