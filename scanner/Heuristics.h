#pragma once
// The heuristic matcher: whether one pattern line occurs in one file.

#include <cstdint>
#include <string>

// The 0-based offset of the first occurrence of Pattern in the file (Windows-form path), or
// -1 when it does not occur. Letter case counts. An empty pattern gives -1 without touching
// the file. The file is opened read-only and handed out in blocks of 1024 bytes, with the
// application's pending messages handled after each block; the read stops at the first
// match. EInOutError, with the system's error number, when the file cannot be opened or
// read. Offsets beyond the 32-bit range read as the largest 32-bit value.
std::int32_t FindTextInFile(const std::string& Pattern, const std::string& FileName);
