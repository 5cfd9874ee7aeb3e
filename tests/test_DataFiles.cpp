/*
 * Checks how the data files are located, coded and laid out. DataFilePath must resolve to the
 * executable's own folder even after both current folders move, and CodedText and PlainText must
 * add and remove JvCaesarDefaultShift byte by byte under DatabaseKey. HexText and ByteWindows must
 * fix which text of a file goes into each database entry. The maker's writers are checked by
 * reading their files back with PlainText and TStringList. AllByteValues drives the byte-for-byte
 * checks, and CurrentFolders puts the moved folders back however a test ends.
 */
#include "scanner/DataFiles.h"

#include "components/JvCipher.h"
#include "platform/vcl/StringList.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every byte value 0 to 255 once, in ascending order, so the index of each byte equals its value.
std::string AllByteValues()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// Restores the host's and the layer's current folder.
class CurrentFolders {
public:
    // Both current folders are captured at construction and restored in the destructor, so a
    // failed ASSERT in the middle of a test still leaves later tests in the folders they started
    // in.
    CurrentFolders() : host_(fs::current_path()), windows_(win::GetCurrentDirectory()) {}
    ~CurrentFolders()
    {
        fs::current_path(host_);
        win::SetCurrentDirectory(windows_);
    }

private:
    fs::path host_;
    std::string windows_;
};

TEST(DataFiles, PathsLieInTheProgramsFolderWhateverTheCurrentFolder)
{
    // The executable's folder comes from /proc/self/exe, not from the current folder, so it is a
    // fixed reference for both rounds.
    const std::string exeFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    const char* names[] = {DigestDatabase, WindowDatabase, HeuristicsDatabase, SettingsFile};
    const std::string expected[] = {"database.db", "tdb.ldb", "heuristics.db", "qwn.ini"};

    CurrentFolders restore;
    TempDrives drives("C");
    const std::string elsewhere = drives.MakeFolder('C', "elsewhere");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as started" : "after changing the current folders");
        // The second round moves the Windows-layer and host current folders into a temporary
        // folder, so a path that depends on either folder would now resolve somewhere else and
        // fail.
        if (round == 1) {
            ASSERT_TRUE(win::SetCurrentDirectory(drives.Windows('C', "elsewhere")));
            fs::current_path(elsewhere);
        }
        for (int i = 0; i < 4; ++i) {
            const std::string path = DataFilePath(names[i]);
            EXPECT_EQ(ExtractFileName(path), expected[i]);
            EXPECT_EQ(win::HostPath(path), exeFolder + "/" + expected[i]) << path;
        }
    }
}

TEST(DataFiles, DatabaseKeyIsNoNumberAndSelectsTheDefaultShift)
{
    const std::string key = DatabaseKey;
    // The key is only checked for its shape: 19 characters of lowercase letters and digits,
    // exactly two of them digits, and not parseable as an integer.
    ASSERT_EQ(key.size(), 19u);
    int digits = 0;
    for (char c : key) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
        digits += c >= '0' && c <= '9';
    }
    EXPECT_EQ(digits, 2);
    int number = 0;
    EXPECT_FALSE(TryStrToInt(key, number));

    // The two NUL bytes around "mid" show that coding does not stop at a NUL. The std::string
    // constructor is given the length 5 so that those NULs are kept.
    const std::string plain = AllByteValues() + std::string("\0mid\0", 5);
    const std::string coded = CodedText(plain);
    ASSERT_EQ(coded.size(), plain.size());
    // Byte 255 plus the shift wraps through char arithmetic before the comparison, so coding is
    // addition modulo 256 on every byte.
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(coded[i]),
                  static_cast<unsigned char>(plain[i] + JvCaesarDefaultShift)) << i;
    EXPECT_EQ(TJvCaesarCipher().EncodeText(DatabaseKey, plain), coded);
    EXPECT_EQ(PlainText(coded), plain);
}

TEST(DataFiles, HexTextHasTwoUpperCaseDigitsPerByte)
{
    const std::string bytes = AllByteValues();
    std::string expected;
    for (char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        expected += digits;
    }
    EXPECT_EQ(HexText(bytes), expected);
    EXPECT_EQ(HexText(""), "");
}

TEST(DataFiles, ByteWindowsRunWithoutGapFrom400To662)
{
    int next = 400;
    for (std::size_t k = 0; k < ByteWindows.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(ByteWindows[k].First, next);
        // The windows are contiguous: 400 to 431 gives 32 bytes, then seven windows of 33 bytes
        // each end at 431 + 7 × 33 = 662, which makes eight windows in all.
        EXPECT_EQ(ByteWindows[k].Length(), k == 0 ? 32 : 33);
        next = ByteWindows[k].Last + 1;
    }
    EXPECT_EQ(next, 663);
}

// Rule: window k is taken only when the file is longer than its last offset, and the first
// window that does not fit ends the list.
TEST(DataFileMaker, WindowTextsOfAFile)
{
    std::string file;
    for (int i = 0; i < 700; ++i)
        file += static_cast<char>(i * 7 + 3);
    const struct {
        std::size_t size;
        std::size_t windows;
    } cases[] = {{0, 0}, {431, 0}, {432, 1}, {464, 1}, {465, 2}, {497, 2}, {498, 3}, {662, 7}, {663, 8}, {700, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<std::string> texts = WindowTextsOf(std::string_view(file).substr(0, c.size));
        ASSERT_EQ(texts.size(), c.windows);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const TByteWindow w = ByteWindows[k];
            EXPECT_EQ(texts[k], HexText(file.substr(w.First, w.Length())));
            // Two hex digits per byte, so the 32-byte first window gives 64 characters and each
            // 33-byte window gives 66.
            EXPECT_EQ(texts[k].size(), k == 0 ? 64u : 66u);
        }
    }
}

TEST(DataFileMaker, DatabasesHoldTheCodedTexts)
{
    TempDrives drives("C");
    const std::string folder = drives.Host('C');
    const std::string known = std::string(700, 'k') + "tail";
    const std::string digest = DigestTextOf(known);
    ASSERT_EQ(digest.size(), 32u);

    const std::string db = WriteDigestDatabase(folder, {digest, DigestTextOf("")});
    EXPECT_EQ(db, folder + "/database.db");
    const std::string content = ReadHostFile(db).value();
    // Each digest entry is its 32 coded characters followed by CR LF, so two entries take 2 × 34 =
    // 68 bytes.
    ASSERT_EQ(content.size(), 2 * (32 + 2));
    EXPECT_EQ(PlainText(content.substr(0, 32)), digest);
    EXPECT_EQ(content.substr(32, 2), "\r\n");
    EXPECT_EQ(PlainText(content.substr(34, 32)), "D41D8CD98F00B204E9800998ECF8427E"); // MD5 of nothing

    const std::vector<std::string> windows = WindowTextsOf(known);
    const std::string tdb = ReadHostFile(WriteWindowDatabase(folder, windows)).value();
    EXPECT_EQ(tdb, CodedEntries(windows));
    EXPECT_EQ(PlainText(tdb.substr(0, 64)), windows[0]);

    // Back to back, no separator: the edge case of one digest stored three times.
    EXPECT_EQ(CodedEntries({digest, digest, digest}, ""), Repeat(CodedText(digest), 3));
    // WriteDataFile stores its bytes as given, without coding and without a separator, so the
    // digest reads back as plain text.
    const std::string raw = WriteDataFile(folder, DigestDatabase, digest);
    EXPECT_EQ(ReadHostFile(raw), digest);
}

TEST(DataFileMaker, HeuristicsFirstLineDecodesToThePatternList)
{
    TempDrives drives("C");
    const std::vector<std::string> patterns = {"EVIL", std::string("MZ\x90\0x", 5), "", "last line"};
    WriteHeuristicsDatabase(drives.Host('C'), patterns);

    TStringList list;
    list.LoadFromFile(drives.Windows('C', HeuristicsDatabase));
    // The pattern list is joined with CR LF before coding. Coding turns those CR and LF bytes into
    // other bytes, so the whole list, with its NUL, empty pattern and 0x90 byte, sits on one
    // physical line.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(PlainText(list[0]), "EVIL\r\n" + std::string("MZ\x90\0x", 5) + "\r\n\r\nlast line");

    // The second argument is appended after the coded first line as plain text, so its own CR LF
    // gives two more lines, three in all.
    WriteDataFile(drives.Host('C'), HeuristicsDatabase, HeuristicsFileBytes({"one"}, "second\r\nthird"));
    list.LoadFromFile(drives.Windows('C', HeuristicsDatabase));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(PlainText(list[0]), "one");
}

TEST(DataFileMaker, RefusesAPatternThatCannotBeStored)
{
    // Plain bytes whose coded form is NUL, LF or CR would cut the first line short.
    for (int coded : {0, 10, 13}) {
        // The plain byte is taken as the coded byte minus the shift, so that coding it yields
        // exactly NUL, LF or CR.
        const char plain = static_cast<char>(coded - JvCaesarDefaultShift);
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(plain)));
        EXPECT_THROW(HeuristicsFileBytes({std::string("ab") + plain}), std::invalid_argument);
    }
    // Patterns whose coded bytes avoid those three values are accepted.
    EXPECT_NO_THROW(HeuristicsFileBytes({"a", "b"}));
}

} // namespace
