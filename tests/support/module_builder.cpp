#include "support/module_builder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fixture {

Cell& Module::At(int pattern, int row, int channel) {
  while (static_cast<int>(patterns.size()) <= pattern) patterns.emplace_back();
  return patterns[pattern][row * 4 + channel];
}

static void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}
static void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

std::vector<uint8_t> Module::Bytes() const {
  std::vector<uint8_t> out;
  PutText(out, name, 20);
  const size_t records = fifteenRecords ? 15 : 31;
  for (size_t r = 0; r < records; ++r) {
    Sample s = r < samples.size() ? samples[r] : Sample{"", 0, 0, 0, 0, 0, {}};
    PutText(out, s.name, 22);
    PutWord(out, s.lengthWords);
    out.push_back(s.finetune);
    out.push_back(s.volume);
    PutWord(out, s.loopStartWords);
    PutWord(out, s.loopLengthWords);
  }
  out.push_back(songLength);
  out.push_back(unusedByte);
  out.insert(out.end(), order.begin(), order.end());
  if (!fifteenRecords) PutText(out, signature, 4);
  for (const Pattern& p : patterns) {
    for (const Cell& c : p) {
      out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      out.push_back(static_cast<uint8_t>(c.period & 0xFF));
      out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      out.push_back(c.param);
    }
  }
  for (size_t r = 0; r < records && r < samples.size(); ++r) {
    const Sample& s = samples[r];
    const size_t bytes = 2u * s.lengthWords;
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(i < s.data.size() ? s.data[i] : 0));
  }
  return out;
}

std::string Module::WriteTo(const std::string& path, size_t size) const {
  std::vector<uint8_t> bytes = Bytes();
  if (size < bytes.size()) bytes.resize(size);
  return WriteFile(path, bytes);
}

Sample SquareSample(const std::string& name, uint16_t words, uint8_t volume) {
  Sample s;
  s.name = name;
  s.lengthWords = words;
  s.volume = volume;
  s.data.resize(2u * words);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = (i / 8) % 2 ? 100 : -100;
  return s;
}

std::string TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quavmill-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

}  // namespace fixture
