// The hidden hex view: whole-file loads, the selection's range rules and its hexadecimal text.

#include "platform/hexview/MPHexEditorEx.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

// The fixed seed makes each call give the same bytes on every run, so a failure can be reproduced.
// Only the low 8 bits of each 32-bit draw are kept.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Reference text, formatted independently of the view.
std::string HexOf(const std::string& bytes, std::size_t first, std::size_t last)
{
    std::string text;
    // Both ends are inclusive: HexOf(b, 3, 5) gives six digits, for bytes 3, 4 and 5. A first
    // greater than last gives empty text.
    for (std::size_t i = first; i <= last; ++i) {
        char digits[3];
        // %02X gives two upper-case digits with a leading zero, e.g. byte 10 as "0A". The cast to
        // unsigned char keeps bytes above 127 from being printed as negative ints.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(bytes[i]));
        text += digits;
    }
    return text;
}

TEST(HexView, SelectionOfALoadedFileAsHexText)
{
    TempDrives drives("C");
    // Larger than one read of the loader, so the whole-file copy is exercised.
    const std::string content = RandomBytes(200 * 1024 + 7, 1);
    drives.MakeFile('C', "data.bin", content);
    TMPHexEditorEx hx;
    hx.LoadFromFile("C:\\data.bin");
    // ASSERT rather than EXPECT: every range below indexes content, so a wrong size ends the test
    // here.
    ASSERT_EQ(hx.DataSize(), static_cast<std::int64_t>(content.size()));

    // The content is 204807 bytes, so 204806 is its last byte. {65535, 65537} crosses the 64 KiB
    // mark. {10, 3} has its end before its start, and the reference then expects bytes 3 to 10 in
    // file order, so the view must order the two ends itself.
    const struct {
        std::int64_t start, end;
    } ranges[] = {{400, 431}, {630, 662}, {0, 0}, {0, 1023}, {65535, 65537}, {204806, 204806}, {10, 3}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        hx.SetSelStart(r.start);
        hx.SetSelEnd(r.end);
        const auto lo = static_cast<std::size_t>(std::min(r.start, r.end));
        const auto hi = static_cast<std::size_t>(std::max(r.start, r.end));
        EXPECT_EQ(hx.SelectionAsHex(), HexOf(content, lo, hi));
    }
}

TEST(HexView, DigitsAreUpperCaseHighFirst)
{
    TempDrives drives("C");
    // The bytes give a zero high digit, a zero low digit and letters, and each must print as two
    // digits with no separator.
    drives.MakeFile('C', "f", std::string("\x00\x0f\xa5\xff\x10", 5));
    TMPHexEditorEx hx;
    hx.LoadFromFile("C:\\f");
    hx.SetSelStart(0);
    hx.SetSelEnd(4);
    EXPECT_EQ(hx.SelectionAsHex(), "000FA5FF10");
}

// Start: 0 <= a < size. End: -1 <= b < size. Anything else is the view's range error.
TEST(HexView, RangeRules)
{
    TempDrives drives("C");
    // The file is 432 bytes, so valid offsets run from 0 to 431 under the rule above.
    drives.MakeFile('C', "f", std::string(432, 'x'));
    TMPHexEditorEx hx;
    hx.LoadFromFile("C:\\f");
    // Each value is tried both as start and as end. 1LL << 33 lies beyond 32 bits and must be
    // refused, not wrapped into range.
    const struct {
        std::int64_t value;
        bool startOk, endOk;
    } cases[] = {
        {-2, false, false}, {-1, false, true}, {0, true, true},
        {431, true, true},  {432, false, false}, {1LL << 33, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.startOk)
            EXPECT_NO_THROW(hx.SetSelStart(c.value));
        else
            EXPECT_THROW(hx.SetSelStart(c.value), EMPHException);
        if (c.endOk)
            EXPECT_NO_THROW(hx.SetSelEnd(c.value));
        else
            EXPECT_THROW(hx.SetSelEnd(c.value), EMPHException);
    }
    // An end of -1 with a valid start is expected to give empty text, not the single byte at
    // offset 5.
    hx.SetSelStart(5);
    hx.SetSelEnd(-1);
    EXPECT_EQ(hx.SelectionAsHex(), "");
}

TEST(HexView, EmptyFileHasNoOffsetToSelect)
{
    TempDrives drives("C");
    // MakeFile with no content makes a zero-length file.
    drives.MakeFile('C', "empty");
    TMPHexEditorEx hx;
    hx.LoadFromFile("C:\\empty");
    EXPECT_EQ(hx.DataSize(), 0);
    // With size 0 there is no valid start, so even offset 0 throws; end -1 is the only accepted
    // value.
    EXPECT_THROW(hx.SetSelStart(0), EMPHException);
    EXPECT_NO_THROW(hx.SetSelEnd(-1));
    EXPECT_THROW(hx.SetSelEnd(0), EMPHException);
}

// A smaller file after a larger one: the kept buffer must not show the earlier file's bytes.
TEST(HexView, EachLoadReplacesTheContent)
{
    TempDrives drives("C");
    const std::string big = RandomBytes(5000, 2);
    const std::string small = RandomBytes(500, 3);
    drives.MakeFile('C', "big", big);
    drives.MakeFile('C', "small", small);
    TMPHexEditorEx hx;
    hx.LoadFromFile("C:\\big");
    // This selection lies within the later small file too, so a selection kept across the load
    // would show in the text.
    hx.SetSelStart(400);
    hx.SetSelEnd(431);
    hx.LoadFromFile("C:\\small");
    EXPECT_EQ(hx.DataSize(), 500);
    EXPECT_EQ(hx.SelectionAsHex(), "") << "a load clears the selection";
    // Offset 500 was valid in the 5000-byte file but is one past the end of the 500-byte one.
    EXPECT_THROW(hx.SetSelStart(500), EMPHException);
    hx.SetSelStart(0);
    hx.SetSelEnd(499);
    EXPECT_EQ(hx.SelectionAsHex(), HexOf(small, 0, 499));
    // Reloading the big file after the small one checks that offsets past 499 come back with the
    // big file's bytes.
    hx.LoadFromFile("C:\\big");
    hx.SetSelStart(4000);
    hx.SetSelEnd(4999);
    EXPECT_EQ(hx.SelectionAsHex(), HexOf(big, 4000, 4999));
}

// Files around the size the buffer starts with and grows by are read whole, to the last byte.
TEST(HexView, LoadsFilesOfEverySizeWhole)
{
    TempDrives drives("C");
    TMPHexEditorEx hx;
    // One view and one file name serve all sizes, so each load also has to replace the previous
    // file's content.
    for (const std::size_t size : {65535u, 65536u, 65537u, 131072u, 300001u}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        // Seeding with the size gives each file different bytes.
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        drives.MakeFile('C', "f", bytes);
        hx.LoadFromFile("C:\\f");
        ASSERT_EQ(hx.DataSize(), static_cast<std::int64_t>(size));
        // Only the last 40 bytes are compared, because that is where a short read would show.
        hx.SetSelStart(static_cast<std::int64_t>(size) - 40);
        hx.SetSelEnd(static_cast<std::int64_t>(size) - 1);
        EXPECT_EQ(hx.SelectionAsHex(), HexOf(bytes, size - 40, size - 1));
    }
}

TEST(HexView, LoadFailsWithTheFileOpenError)
{
    TempDrives drives("C");
    drives.MakeFile('C', "good", std::string(700, 'g'));
    drives.MakeFolder('C', "folder");
    // A named pipe is neither a regular file nor a folder. mkfifo works on the host path that
    // stands behind C:.
    ASSERT_EQ(::mkfifo(drives.Host('C', "fifo").c_str(), 0644), 0);
    // The paths cover a missing file, a folder, a pipe and a drive letter with no mapping.
    for (const std::string path : {"C:\\missing", "C:\\folder", "C:\\fifo", "Q:\\unmapped"}) {
        SCOPED_TRACE(path);
        TMPHexEditorEx hx;
        // The 700-byte file is loaded first, so offset 400 below would be valid if its content
        // survived the failed load.
        hx.LoadFromFile("C:\\good");
        try {
            hx.LoadFromFile(path);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            // The message carries the path exactly as given, in Windows form. Any other exception
            // type escapes the catch and fails the test.
            EXPECT_EQ(e.Message(), "Cannot open file " + path);
        }
        // Nothing of the earlier file may be taken for this one.
        EXPECT_EQ(hx.DataSize(), 0);
        EXPECT_THROW(hx.SetSelStart(400), EMPHException);
    }
}

} // namespace
