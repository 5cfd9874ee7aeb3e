#pragma once
// Whole host files as byte strings, for tests that compare a file byte for byte.

#include <optional>
#include <string>
#include <string_view>

// The file's bytes, or nullopt when it cannot be opened (missing, for one).
std::optional<std::string> ReadHostFile(const std::string& hostPath);
// Creates or replaces the file with exactly these bytes.
void WriteHostFile(const std::string& hostPath, const std::string& bytes);
// Writes the bytes into the existing file at offset, in place, as a program saving into it
// does: the same file, and no longer unless the bytes run past its end. False on failure.
bool OverwriteHostFile(const std::string& hostPath, long long offset, std::string_view bytes);

// The outside oracle for digests: md5sum's digest of a host file, upper-cased.
std::string Md5sumOf(const std::string& hostPath);

// The bytes of a file in UTF-16 with its byte-order mark, as Windows writes Unicode text.
std::string Utf16File(std::u16string_view text, bool littleEndian = true);

// The descriptors the process has open now, but for its one watch of folders' entries, which
// the first listing makes and which serves every listing after it.
int OpenDescriptors();
