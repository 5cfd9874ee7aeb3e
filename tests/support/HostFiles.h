#pragma once
// Whole host files as byte strings, for tests that compare a file byte for byte.

#include <optional>
#include <string>
#include <string_view>

// The file's bytes, or nullopt when it cannot be opened (missing, for one).
std::optional<std::string> ReadHostFile(const std::string& hostPath);
// Creates or replaces the file with exactly these bytes.
void WriteHostFile(const std::string& hostPath, const std::string& bytes);

// The bytes of a file in UTF-16 with its byte-order mark, as Windows writes Unicode text.
std::string Utf16File(std::u16string_view text, bool littleEndian = true);
