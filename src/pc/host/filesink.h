#pragma once
// The card's samples into a file on the host: WAV (8-bit unsigned mono at the
// card's rate) or raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

// Prepares the file: a temporary file next to PATH, renamed over it when the
// output is finished and kept. False with a one-line reason when PATH cannot
// be written.
bool OpenFileSink(const std::string& path, bool wav, std::string* error);
void FileSinkWrite(const uint8_t* samples, size_t n, uint8_t tc);
// The rate the WAV header names before any sample is written.
void FileSinkSetRate(uint8_t tc);
// Makes the file whole. keep: put it in place of PATH; otherwise remove it
// and leave PATH as it was. Once only; later writes are ignored. A write
// failure along the way is reported here on stderr, and PATH is left alone.
void FinishFileSink(bool keep);
// Whether a write, the final flush or the rename of the file failed since it
// was opened (FinishFileSink reports it on stderr).
bool FileSinkFailed();

}  // namespace pc::host
