// The heuristic matcher FindTextInFile: first occurrence of a pattern line in a file.

#include "scanner/Heuristics.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <sys/stat.h>

namespace {

using namespace std::string_literals;

// The oracle: a plain left-to-right search.
std::int32_t Reference(const std::string& pattern, const std::string& content)
{
    if (pattern.empty())
        return -1;
    const auto it = std::search(content.begin(), content.end(), pattern.begin(), pattern.end());
    return it == content.end() ? -1 : static_cast<std::int32_t>(it - content.begin());
}

// Every case: the pattern occurs wherever it is, a broken partial match included.
TEST(FindTextInFile, TableOfCases)
{
    const std::string atBoundary = std::string(1022, '.') + "WXYZ" + std::string(100, '.');
    const struct {
        std::string pattern, content;
        std::int32_t expected;
    } cases[] = {
        {"aab", "aaab", 1},
        {"ab", "aab", 1},
        {"abc", "abxabc", 3},
        {"AB", "ab", -1},
        {"ab", "AB", -1},
        {"ab", "ba", -1},
        {"whole", "whole", 0},
        {"longer than the file", "longer", -1},
        {"x", "", -1},
        {"WXYZ", atBoundary, 1022},
        {"a\nb", "xxa\nb", 2},
        {"\0z"s, "ab\0\0z"s, 3},
        {"\xff\xfe", "\x01\xff\xff\xfe", 2},
    };
    TempDrives drives("C");
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' in '" + c.content.substr(0, 40) + "'");
        drives.MakeFile('C', "f", c.content);
        EXPECT_EQ(FindTextInFile(c.pattern, "C:\\f"), c.expected);
        EXPECT_EQ(Reference(c.pattern, c.content), c.expected) << "the table itself is wrong";
    }
}

std::string RandomText(std::mt19937& random, std::size_t size, int alphabet)
{
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>('a' + static_cast<int>(random() % static_cast<unsigned>(alphabet)));
    return text;
}

// Random files against the oracle. Small alphabets make many partial matches; patterns are
// cut from the content around the 1024-byte block ends and the larger read ends, up to the
// 4096 bytes of a memo line, and some are altered in their last byte so that they only
// nearly occur.
TEST(FindTextInFile, AgreesWithAPlainSearchOnRandomFiles)
{
    TempDrives drives("C");
    std::mt19937 random(20240501);
    // The file is read 256 KiB at a time; matches across those ends are looked for as well.
    constexpr std::size_t readSize = 256 * 1024;
    const std::size_t sizes[] = {1,     7,     1023,   1024,         1025,     2048,         5000,
                                 65535, 65536, 65537,  200000,       readSize, readSize + 1, 600000};
    int cases = 0;
    for (std::size_t size : sizes) {
        for (int alphabet : {2, 3, 26}) {
            const std::string content = RandomText(random, size, alphabet);
            drives.MakeFile('C', "r", content);
            for (int n = 0; n < 12; ++n) {
                const std::size_t length = 1 + random() % (n < 6 ? 12 : 4096);
                std::size_t at;
                if (n % 3 == 0) {
                    // Straddling a block end, every other time one where a new read begins.
                    const std::size_t unit = n % 6 == 0 && size > readSize ? readSize : 1024;
                    const std::size_t blockEnd = unit * (1 + random() % (size / unit + 1));
                    at = blockEnd > length / 2 ? blockEnd - length / 2 : 0;
                } else {
                    at = random() % size;
                }
                at = std::min(at, size - 1);
                std::string pattern = content.substr(at, length);
                if (n % 4 == 3)
                    pattern.back() = static_cast<char>(pattern.back() + 1);
                SCOPED_TRACE("size " + std::to_string(size) + " alphabet " + std::to_string(alphabet) + " at " +
                             std::to_string(at) + " length " + std::to_string(pattern.size()));
                EXPECT_EQ(FindTextInFile(pattern, "C:\\r"), Reference(pattern, content));
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 0);
}

// A 5000-byte memo line is read back as its first 4096 bytes; those are what is matched.
TEST(FindTextInFile, LongPatternsAcrossManyBlocks)
{
    TempDrives drives("C");
    std::mt19937 random(7);
    const std::string content = RandomText(random, 20000, 4);
    drives.MakeFile('C', "f", content);
    const std::string line = content.substr(3000, 5000);
    const std::string cut = line.substr(0, 4096);
    EXPECT_EQ(FindTextInFile(cut, "C:\\f"), Reference(cut, content));
    EXPECT_EQ(FindTextInFile(line, "C:\\f"), 3000);
    EXPECT_EQ(FindTextInFile(content, "C:\\f"), 0);
    EXPECT_EQ(FindTextInFile(content + "a", "C:\\f"), -1);
}

TEST(FindTextInFile, EmptyPatternNeverOpensTheFile)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    for (const std::string path : {"C:\\missing", "C:\\folder", "Q:\\unmapped"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FindTextInFile("", path), -1);
    }
}

TEST(FindTextInFile, UnopenableFilesRaiseTheInOutError)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    ASSERT_EQ(::mkfifo(drives.Host('C', "fifo").c_str(), 0644), 0);
    for (const std::string path : {"C:\\missing", "C:\\folder", "C:\\fifo"}) {
        SCOPED_TRACE(path);
        try {
            FindTextInFile("x", path);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_NE(e.ErrorCode, 0);
            EXPECT_EQ(e.Message(), SysErrorMessage(e.ErrorCode));
        }
    }
}

// Read-only access is all the matcher asks for.
TEST(FindTextInFile, ReadOnlyFileMatchesLikeAnyOther)
{
    TempDrives drives("C");
    const std::string host = drives.MakeFile('C', "ro", "clean clean EVIL clean");
    ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
    EXPECT_EQ(FindTextInFile("EVIL", "C:\\ro"), 12);
}

// Pending messages are handled while the file is read, also for an empty file.
TEST(FindTextInFile, HandlesPendingMessagesWhileReading)
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    TempDrives drives("C");
    drives.MakeFile('C', "empty");
    drives.MakeFile('C', "big", std::string(10000, 'q'));
    for (const std::string path : {"C:\\empty", "C:\\big"}) {
        SCOPED_TRACE(path);
        bool handled = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&handled] { handled = true; }, Qt::QueuedConnection);
        // Well past the interval between two passes of the event loop, so the next handling runs
        // one: the clock behind it ticks in steps of a few milliseconds.
        std::this_thread::sleep_for(2 * TApplication::EventPassInterval);
        EXPECT_EQ(FindTextInFile("absent", path), -1);
        EXPECT_TRUE(handled);
    }
}

} // namespace
