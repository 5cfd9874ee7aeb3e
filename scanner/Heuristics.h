#pragma once
// The heuristic matcher: whether one pattern line occurs in one file's bytes.

#include <cstdint>
#include <span>
#include <string>

// The 0-based offset of the first occurrence of Pattern in Data, or -1 when it does not occur.
// Letter case counts. An empty pattern gives -1 at once. The bytes are handed out as a file
// read in blocks of 1024 bytes would be, with the application's pending messages handled
// after each block, as far as the block in which the match ends; without a match, after every
// block and once more for the empty read that tells the end. Offsets beyond the 32-bit range
// read as the largest 32-bit value.
std::int32_t FindTextInBuffer(const std::string& Pattern, std::span<const unsigned char> Data);

// FindTextInBuffer over the file at a Windows-form path, read as the per-file check reads it
// (at most its size limit, a link not followed). An empty pattern gives -1 without touching the
// file. EInOutError, with the system's error number, when the file cannot be opened or read.
std::int32_t FindTextInFile(const std::string& Pattern, const std::string& FileName);
