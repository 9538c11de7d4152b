#pragma once
// 8-bit unsigned mono samples into a file on the host: WAV (at the rate of
// the first samples written) or raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

// Prepares the output. A regular file (or a new name) is written unnamed
// beside its final place and put in place of PATH only when the output is
// finished and kept; a symlink is followed and its target replaced, the link
// stays. "-", /dev/stdout, /dev/stderr and /dev/fd/N are that descriptor;
// those and anything not a regular file (a pipe, a FIFO, a device) are
// written in place. False with a one-line reason when PATH cannot be
// written (a directory, a terminal, a missing directory, ...).
bool OpenFileSink(const std::string& path, bool wav, std::string* error);
// rateHz: the samples' rate; the WAV header names the first one.
void FileSinkWrite(const uint8_t* samples, size_t n, double rateHz);
// Makes the output whole. keep: the render worked, put the file in place of
// PATH; otherwise leave PATH as it was (nothing new is left behind). Once
// only; later writes are ignored. A write failure along the way is reported
// here on stderr and PATH is left alone; an output that reached the size
// limit is kept (whole, up to the limit) even without keep, and that is said
// on stderr too.
void FinishFileSink(bool keep);
// Whether the output has ended early since it was opened: a write, the final
// flush or the rename failed, or the size limit was reached. The render must
// stop (FinishFileSink says why on stderr).
bool FileSinkFailed();

// Tests: the most sample bytes an output may hold (the limit a WAV's 32-bit
// sizes set); 0 puts the real limit back. Takes effect at the next open.
void SetFileSinkLimitForTesting(uint64_t bytes);
// Tests: behave as on a file system without unnamed files (O_TMPFILE).
void SetFileSinkNoUnnamedForTesting(bool on);

}  // namespace pc::host
