#pragma once
// MD5 message digest (RFC 1321) and the digest text of a whole file: 32 upper-case
// hexadecimal digits.

#include "platform/vcl/Classes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using TMD5Digest = std::array<std::uint8_t, 16>;

class TCustomMD5 : public TObject {
public:
    // Starts a new message.
    void Reset();
    void AddBytes(const void* data, std::uint32_t count);
    // The digest of every byte added since Reset. Finishing works on copies, so bytes may
    // still be added afterwards and the next digest covers them too.
    void GetDigest(TMD5Digest& digest);
    // The digest as 32 upper-case hexadecimal digits.
    std::string DigestText();
    // Adds every byte of the file named by a Windows-form path; EFOpenError
    // "Cannot open file %s" when it cannot be opened. A read that fails part-way ends the
    // message there without an error.
    void AddFile(const std::string& fileName);

protected:
    TCustomMD5() = default;

private:
    std::uint32_t digest_[4] = {};
    std::uint32_t chain_[4] = {};
    std::uint32_t bitCount_[2] = {}; // low word, high word
    std::uint8_t block_[64] = {};
    std::uint32_t fillCount_ = 0;
    bool needsFinishing_ = true;
};

class TMD5 : public TCustomMD5 {
public:
    TMD5() { Reset(); }
};

// The MD5 compression of one 64-byte block into the four chaining words A, B, C, D.
void TransformBlock(std::uint32_t (&chain)[4], const std::uint8_t* block);

// The digest text of the file named by a Windows-form path; passes EFOpenError on.
std::string FileDigestText(const std::string& fileName);
