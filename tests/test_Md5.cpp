/*
 * Checks TMD5, which builds a digest from bytes fed in one or many AddBytes calls, and
 * FileDigestText, which digests a file by its Windows-style name. Results are compared with fixed
 * expected digests and with the host's md5sum of the same bytes. DigestOf is the one-call
 * reference, and RandomBytes makes reproducible data from a seeded generator. Further tests show
 * that taking a digest leaves the message open for more bytes, that Reset starts over, and how
 * open and read failures behave.
 */
#include "components/Md5.h"

#include "platform/vcl/SysUtils.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds the whole string in one call and returns the uppercase hex text. The size is cast to 32
// bits, which is ample for the at most 3 MiB used here.
std::string DigestOf(const std::string& bytes)
{
    TMD5 md5;
    md5.AddBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return md5.DigestText();
}

std::string RandomBytes(std::mt19937& random, std::size_t size)
{
    std::string bytes(size, '\0');
    // Each generator word supplies four bytes, low byte first. When the size is not a multiple of
    // 4, the last word is only partly used; for size 6, two words are drawn and two bytes of the
    // second are kept.
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = random();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(word >> (8 * k));
        }
    }
    return bytes;
}

} // namespace

TEST(Md5, RfcTestSuite)
{
    struct Case {
        const char* message;
        const char* digest;
    };
    // Pairs of a message and its expected uppercase hex digest, starting with the empty message.
    static const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(DigestOf(c.message), c.digest);
    }
}

TEST(Md5, DigestBytesAreTheTextsBytes)
{
    TMD5 md5;
    md5.AddBytes("abc", 3);
    TMD5Digest digest{};
    md5.GetDigest(digest);
    // The binary digest holds the same bytes, in the same order, as the hex text of the digest of
    // "abc".
    const TMD5Digest expected = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(digest, expected);
}

// Whole messages of the lengths around the padding limits, against md5sum of the same bytes.
TEST(Md5, LengthsAroundBlockAndPaddingLimitsMatchMd5sum)
{
    TempDrives drives("C");
    std::mt19937 random(1321);
    // MD5 padding adds one byte plus an 8-byte length, so a remainder of 55 bytes still fits in
    // the last block while 56 needs another. The sizes straddle those points and the 64-byte block
    // edges, in the first and second block, and around the larger sizes 8192 and 16384.
    for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 8191, 8192, 8193, 16384}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bytes = RandomBytes(random, size);
        const std::string name = "len" + std::to_string(size) + ".bin";
        const std::string host = drives.MakeFile('C', name, bytes);
        const std::string expected = Md5sumOf(host);
        EXPECT_EQ(DigestOf(bytes), expected);
        // The same bytes are digested through the file, named as the program names it, and must
        // also match md5sum.
        EXPECT_EQ(FileDigestText(drives.Windows('C', name)), expected);
    }
}

TEST(Md5, OneCallEqualsManySmallCallsCutAnywhere)
{
    std::mt19937 random(64);
    for (int round = 0; round < 50; ++round) {
        // The size is drawn from 0 to 3000, so a round may have an empty message and then add no
        // pieces.
        const std::string bytes = RandomBytes(random, std::uniform_int_distribution<std::size_t>(0, 3000)(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", size " + std::to_string(bytes.size()));
        TMD5 pieces;
        std::size_t at = 0;
        // Pieces from 0 to 150 bytes: many start or end inside a 64-byte block, some span
        // whole blocks, and empty ones are mixed in.
        std::uniform_int_distribution<std::size_t> piece(0, 150);
        while (at < bytes.size()) {
            // The min keeps the last piece inside the buffer.
            const std::size_t n = std::min(piece(random), bytes.size() - at);
            pieces.AddBytes(bytes.data() + at, static_cast<std::uint32_t>(n));
            at += n;
        }
        EXPECT_EQ(pieces.DigestText(), DigestOf(bytes));
    }
}

TEST(Md5, DigestTwiceAddMoreDigestAgain)
{
    std::mt19937 random(5);
    const std::string first = RandomBytes(random, 100);
    const std::string second = RandomBytes(random, 77);

    TMD5 md5;
    md5.AddBytes(first.data(), static_cast<std::uint32_t>(first.size()));
    TMD5Digest once{};
    TMD5Digest twice{};
    md5.GetDigest(once);
    // Taking the digest does not end the message: a second call gives the same bytes, and more
    // bytes can follow.
    md5.GetDigest(twice);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(md5.DigestText(), DigestOf(first));

    // A null pointer with length zero adds nothing.
    md5.AddBytes(nullptr, 0);
    EXPECT_EQ(md5.DigestText(), DigestOf(first));

    md5.AddBytes(second.data(), static_cast<std::uint32_t>(second.size()));
    // Matching the digest of the joined bytes shows that the earlier digest calls added no padding
    // to the message.
    EXPECT_EQ(md5.DigestText(), DigestOf(first + second));
}

TEST(Md5, ResetStartsANewMessage)
{
    TMD5 md5;
    md5.AddBytes("something else", 14);
    // The result is discarded; taking a digest first shows that Reset also clears a state that has
    // already been digested.
    md5.DigestText();
    md5.Reset();
    md5.AddBytes("abc", 3);
    EXPECT_EQ(md5.DigestText(), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, RandomFilesMatchMd5sum)
{
    TempDrives drives("C");
    std::mt19937 random(2024);
    // Up to 3 MiB per file, written into a subfolder, so nested paths are exercised.
    std::uniform_int_distribution<std::size_t> size(0, 3 * 1024 * 1024);
    for (int i = 0; i < 12; ++i) {
        const std::string bytes = RandomBytes(random, size(random));
        const std::string name = "sub/file" + std::to_string(i) + ".dat";
        SCOPED_TRACE(name + ", " + std::to_string(bytes.size()) + " bytes");
        const std::string host = drives.MakeFile('C', name, bytes);
        EXPECT_EQ(FileDigestText(drives.Windows('C', name)), Md5sumOf(host));
    }
}

TEST(Md5, FileThatCannotBeOpenedRaisesEFOpenErrorWithTheNameAsPassed)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    // A missing file, a folder, a file in a missing folder and an empty name each raise
    // EFOpenError, with the name exactly as passed in the message.
    const std::string names[] = {
        drives.Windows('C', "no such file.bin"),
        drives.Windows('C', "folder"),
        drives.Windows('C', "no such folder/file.bin"),
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        try {
            FileDigestText(name);
            ADD_FAILURE() << "no EFOpenError";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), "Cannot open file " + name);
        }
    }
}

// A file whose read fails at once: the digest covers nothing, and no error is raised.
TEST(Md5, FailingReadEndsTheMessageSilently)
{
    TMD5 md5;
    // Reading this process's memory image at offset 0 fails: nothing is mapped there.
    try {
        md5.AddFile("\\proc\\self\\mem");
    } catch (const EFOpenError&) {
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    }
    // The expected text equals the digest of the empty message in the first table, so the failed
    // read added no bytes.
    EXPECT_EQ(md5.DigestText(), "D41D8CD98F00B204E9800998ECF8427E");
}
