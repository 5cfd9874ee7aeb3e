#pragma once
// File facilities of the extended run-time library.

#include <cstdint>
#include <string>

// The size in bytes of the file (or folder entry) at the Windows-form path, as one 64-bit
// number. EOSError with the system's text when the path is not found or cannot be queried.
std::int64_t GetSizeOfFile(const std::string& FileName);
