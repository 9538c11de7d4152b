// The module loader: one file, read whole into the blocks of module.h.
//
// Choices where the file format leaves room, each made so that nothing past
// a block is ever read, whatever the file holds:
// - Every block is zeroed before it is read into, so a file too short for
//   the signature, the name, the records or the arrangement reads as zeros
//   past its end, and a sample block the file does not fill ends in silence.
// - Pattern numbers 64..255 load: the pattern table has a slot for every
//   byte value.
// - A length, loop start or loop length of 32768 words or more does not fit
//   the 16-bit byte counts; it counts as 32767 words (65534 bytes). For the
//   length the rest of the sample's data is skipped in the file, so the
//   samples after it are read from their own place; a loop lying wholly in
//   the part cut off becomes no loop, one running past the cut ends there.
// - A loop start beyond the length is left as the file has it; the engine
//   bounds every read by SampleBlockSize, the size really allocated.
// - A file that cannot be opened (it vanished after the search, cannot be
//   read, or is no longer a regular file) fails like the other loader
//   failures: "Cannot Open Module File: NAME\r\n" (only with the screen on,
//   control bytes of the name shown as "?") and status 1.
#include <cstring>
#include <string>

#include "app/settings.h"
#include "module/module.h"
#include "pc/dos.h"
#include "screen/screen.h"

char* MODHD = nullptr;
SampleRecord* MODAIN = nullptr;
ModuleInfo* MODINF = nullptr;
uint8_t HighestPattern = 0;
std::array<uint8_t*, kPatternSlots> PATTERNS{};
std::array<int8_t*, 31> SAMPLES{};
std::array<uint32_t, 31> SampleBlockSize{};

namespace {

constexpr long kSignatureOffset = 1080;
constexpr uint16_t kMaxWords = 32767;

// The file of the load in progress, for the closing note.
const char* loadingName = "";

std::string WithoutControls(const char* text);

// The historical message (with the screen on only). A file refused for what
// it holds (`why`) is also named, at the very end, on the terminal given back
// and with /NOSCREEN too: the historical message names no file.
[[noreturn]] void LoaderFailure(const std::string& message, const char* why = nullptr) {
  RestoreTextMode();
  if (ScreenOn) pc::ConsoleErr(message);
  if (why) pc::NoteAtExit("quavmill: " + WithoutControls(loadingName) + ": " + why + "\n");
  pc::ExitProgram(1);
}

// A zeroed block, or the loader's failure with the block's name.
void* ZeroedBlock(uint32_t size, const char* name) {
  void* block = pc::AllocBlock(size);
  if (!block) LoaderFailure(std::string("Memory Allocation Error: ") + name + ".\r\n");
  std::memset(block, 0, size);
  return block;
}

uint8_t* RecordBytes(int s) { return reinterpret_cast<uint8_t*>(&MODAIN[s]); }

// A big-endian word of a record as the file has it (offset 22, 26 or 28).
uint16_t FileWord(int s, int offset) {
  const uint8_t* r = RecordBytes(s);
  return static_cast<uint16_t>(r[offset] << 8 | r[offset + 1]);
}

// The record test: do records 15 to 30, as read, look like sample records?
bool LooksLikeRecords() {
  for (int s = 15; s < 31; ++s) {
    const uint16_t length = FileWord(s, 22);
    const uint16_t loopEnd = static_cast<uint16_t>(FileWord(s, 26) + FileWord(s, 28));
    if (loopEnd > length || MODAIN[s].volume > 64) return false;
  }
  return true;
}

uint16_t WordsToBytes(uint16_t words) { return static_cast<uint16_t>((words > kMaxWords ? kMaxWords : words) * 2); }

// A read whose result is not looked at: what the file does not hold stays as
// the zeroed block had it.
void ReadInto(void* block, size_t bytes, std::FILE* file) {
  [[maybe_unused]] const size_t got = std::fread(block, 1, bytes, file);
}

// The name as DOS text: control bytes (which could steer a terminal) as
// "?", every other byte as it is (the stand-in's Printable, for the host's
// messages, keeps printable UTF-8 only).
std::string WithoutControls(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : *p);
  }
  return out;
}

}  // namespace

// The file of the load in progress. A failure ends the program with it open;
// only a process that survives the end (a fuzzer) finds it still set here.
static std::FILE* moduleFile = nullptr;

void LoadModule(const char* fileName) {
  if (moduleFile) std::fclose(moduleFile);
  moduleFile = nullptr;
  loadingName = fileName ? fileName : "";
  PATTERNS.fill(nullptr);
  SAMPLES.fill(nullptr);
  SampleBlockSize.fill(0);
  HighestPattern = 0;

  MODHD = static_cast<char*>(ZeroedBlock(20, "MODHD"));
  MODAIN = static_cast<SampleRecord*>(ZeroedBlock(31 * sizeof(SampleRecord), "MODAIN"));
  MODINF = static_cast<ModuleInfo*>(ZeroedBlock(sizeof(ModuleInfo), "MODINF"));

  std::FILE* file = moduleFile = pc::OpenFileRead(fileName);
  // Named as the file system spells it: the program's own names are upper
  // case, the host's folders need not be.
  if (!file) LoaderFailure("Cannot Open Module File: " + WithoutControls(pc::TrueName(fileName).c_str()) + "\r\n");

  char signature[5] = {};
  std::fseek(file, kSignatureOffset, SEEK_SET);
  ReadInto(signature, 4, file);
  bool thirtyOne =
      std::strcmp(signature, "M.K.") == 0 || std::strcmp(signature, "FLT4") == 0 || std::strcmp(signature, "FLT8") == 0;
  const bool hasSignature = thirtyOne;  // a module by its own word: a short one is cut, not foreign

  std::fseek(file, 0, SEEK_SET);
  ReadInto(MODHD, 20, file);

  if (thirtyOne) {
    ReadInto(MODAIN, 31 * sizeof(SampleRecord), file);
  } else {
    ReadInto(MODAIN, 15 * sizeof(SampleRecord), file);
    const long saved = std::ftell(file);
    ReadInto(&MODAIN[15], 16 * sizeof(SampleRecord), file);
    if (LooksLikeRecords()) {
      thirtyOne = true;
    } else {
      std::fseek(file, saved, SEEK_SET);
      for (int s = 15; s < 31; ++s) {
        SampleRecord& r = MODAIN[s];
        r.name[0] = 0;
        r.length = r.loopStart = r.loopLength = 0;
        r.finetune = r.volume = 0;
      }
    }
  }

  // Bytes of data in the file beyond what a 16-bit block holds, per record.
  std::array<uint32_t, 31> skipBytes{};
  for (int s = 0; s < 31; ++s) {
    const uint16_t lengthWords = FileWord(s, 22);
    if (lengthWords > kMaxWords) skipBytes[s] = 2u * (lengthWords - kMaxWords);
    SampleRecord& r = MODAIN[s];
    r.length = WordsToBytes(lengthWords);
    r.loopStart = WordsToBytes(FileWord(s, 26));
    r.loopLength = WordsToBytes(FileWord(s, 28));
  }

  ReadInto(MODINF, sizeof(ModuleInfo), file);
  if (thirtyOne) std::fseek(file, 4, SEEK_CUR);

  for (uint8_t p : MODINF->orderList)
    if (p > HighestPattern) HighestPattern = p;

  for (int p = 0; p <= HighestPattern; ++p) {
    PATTERNS[p] = static_cast<uint8_t*>(ZeroedBlock(kPatternBytes, "PATTERNS"));
    if (std::fread(PATTERNS[p], 1, kPatternBytes, file) != static_cast<size_t>(kPatternBytes))
      LoaderFailure("Module Corrupted In: PATTERN BLOCKS\r\n",
                    hasSignature ? "cut short (the file ends inside its patterns)" : "not a 4-channel module");
  }

  for (int s = 0; s < 31; ++s) {
    const uint16_t length = MODAIN[s].length;
    if (length == 0) continue;
    SAMPLES[s] = static_cast<int8_t*>(ZeroedBlock(length + kSamplePadding, "SAMPLES"));
    SampleBlockSize[s] = length;
    ReadInto(SAMPLES[s], length, file);  // a short read is no failure
    if (skipBytes[s]) std::fseek(file, static_cast<long>(skipBytes[s]), SEEK_CUR);
  }

  for (int s = 0; s < 31; ++s) {
    SampleRecord& r = MODAIN[s];
    if (r.length == 0) continue;
    r.length = static_cast<uint16_t>(r.length - 2);
    if (r.loopLength < 4)
      r.loopLength = kNoLoop;
    else
      r.loopLength = static_cast<uint16_t>(r.loopLength - 2);
    if (r.loopLength != kNoLoop && static_cast<uint16_t>(r.loopStart + r.loopLength) > r.length)
      r.loopLength = static_cast<uint16_t>(r.length - r.loopStart);
    if (skipBytes[s]) {
      // A cut sample: its loop is measured against the part kept, without
      // wrapping round 65536.
      if (r.loopStart >= r.length)
        r.loopLength = kNoLoop;
      else if (r.loopLength != kNoLoop && uint32_t{r.loopStart} + r.loopLength > r.length)
        r.loopLength = static_cast<uint16_t>(r.length - r.loopStart);
    }
  }
  std::fclose(file);
  moduleFile = nullptr;
  loadingName = "";
}

void ReleaseModule() {
  for (int p = 0; p <= HighestPattern; ++p) {
    pc::FreeBlock(PATTERNS[p]);
    PATTERNS[p] = nullptr;
  }
  for (int s = 0; s < 31; ++s) {
    pc::FreeBlock(SAMPLES[s]);
    SAMPLES[s] = nullptr;
    SampleBlockSize[s] = 0;
  }
  pc::FreeBlock(MODINF);
  pc::FreeBlock(MODAIN);
  pc::FreeBlock(MODHD);
  MODINF = nullptr;
  MODAIN = nullptr;
  MODHD = nullptr;
  HighestPattern = 0;
}
