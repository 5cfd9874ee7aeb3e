#include "components/Searches.h"

#include "components/IndexedFile.h"
#include "platform/win/Win.h"
#include "tests/support/HeldWrite.h"
#include "tests/support/SearchOracle.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

// A buffer on the heap of exactly its size, so that a read past either end is caught by
// the address sanitizer.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(Searches, RandomBuffersAndPatternsMatchTheReferenceSearch)
{
    // Small alphabets so that matches and near-matches are frequent; letters in both cases
    // and bytes at the ends of the range.
    const std::string alphabets[] = {"ab", "aAbB", "aAb\0\xFF"s, "xyzXYZ\xC4\xE4"};
    std::mt19937 random(1104);
    for (const std::string& alphabet : alphabets) {
        std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
        auto text = [&](std::size_t length) {
            std::string s;
            for (std::size_t i = 0; i < length; ++i) {
                s += alphabet[letter(random)];
            }
            return s;
        };
        for (int round = 0; round < 400; ++round) {
            const std::string buffer = text(std::uniform_int_distribution<std::size_t>(0, 300)(random));
            const std::string pattern = text(std::uniform_int_distribution<std::size_t>(1, 7)(random));
            const std::vector<std::uint8_t> bytes = Bytes(buffer);
            for (bool caseSensitive : {true, false}) {
                SCOPED_TRACE("buffer \"" + buffer + "\", pattern \"" + pattern + "\", CaseSensitive " +
                             (caseSensitive ? "true" : "false"));
                TBaseSearch search;
                search.WriteCaseSensitive(caseSensitive);
                search.WritePattern(pattern);
                search.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
                const Offsets expected = ReferenceMatches(buffer, pattern, caseSensitive);
                ASSERT_EQ(AllMatches(search, buffer.size()), expected);
                EXPECT_EQ(search.NextMatch(), -1);
                EXPECT_EQ(AllMatches(search, buffer.size()), expected) << "FirstMatch starts over";
            }
        }
    }
}

// Rule: each case lists every offset that FirstMatch and the following NextMatch calls give,
// in order, before -1.
TEST(Searches, EdgeCases)
{
    struct Case {
        const char* what;
        std::optional<std::string> buffer; // nullopt: no buffer at all
        std::string pattern;
        bool caseSensitive;
        Offsets expected;
    };
    const Case cases[] = {
        {"empty pattern", "abc", "", false, {}},
        {"empty pattern, case-sensitive", "abc", "", true, {}},
        {"pattern longer than the buffer", "ab", "abc", true, {}},
        {"no buffer", std::nullopt, "a", false, {}},
        {"pattern equal to the buffer", "abc", "abc", true, {0}},
        {"pattern equal to the buffer, folded", "aBc", "AbC", false, {0}},
        {"two equal bytes in four", "aaaa", "aa", true, {0, 2}},
        {"two equal bytes in three", "aaa", "aa", true, {0}},
        {"two equal bytes in five", "aaaaa", "aa", false, {0, 2}},
        {"upper-case pattern, folded", "xAbCx aBc abc ABC", "ABC", false, {1, 6, 10, 14}},
        {"lower-case pattern, folded", "xAbCx aBc abc ABC", "abc", false, {1, 6, 10, 14}},
        {"upper-case pattern, case-sensitive", "xAbCx aBc abc ABC", "ABC", true, {14}},
        {"lower-case pattern, case-sensitive", "xAbCx aBc abc ABC", "abc", true, {10}},
        {"one byte at every place", "abacada", "a", true, {0, 2, 4, 6}},
        {"one byte folded", "aAbA", "a", false, {0, 1, 3}},
        {"one byte case-sensitive", "aAbA", "a", true, {0}},
        {"matches directly after each other", "ababab", "ab", true, {0, 2, 4}},
        {"overlapping occurrences are skipped", "abababa", "aba", true, {0, 4}},
        {"match at the very end", "xxxxxxxxab", "ab", true, {8}},
        {"last byte repeats inside the pattern", "abbabbabb", "bab", true, {2, 5}},
        {"NUL bytes are bytes", "a\0b\0b\0"s, "b\0"s, true, {2, 4}},
        {"no match", "abcdefgh", "xyz", false, {}},
        {"near miss at every place", "aaaaaaab", "aab", true, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes;
        TBaseSearch search;
        search.WriteCaseSensitive(c.caseSensitive);
        search.WritePattern(c.pattern);
        if (c.buffer) {
            bytes = Bytes(*c.buffer);
            search.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        }
        EXPECT_EQ(AllMatches(search, 64), c.expected);
        EXPECT_EQ(search.NextMatch(), -1);
        EXPECT_EQ(search.NextMatch(), -1);
        EXPECT_EQ(AllMatches(search, 64), c.expected) << "FirstMatch starts over";
    }
}

TEST(Searches, ChangingPatternOrCaseSensitiveRebuildsTheSkipTable)
{
    const std::vector<std::uint8_t> bytes = Bytes("..abc..ABD..");
    TBaseSearch search;
    search.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    search.WritePattern("ABC");
    EXPECT_EQ(search.FirstMatch(), 2);
    search.WriteCaseSensitive(true);
    EXPECT_EQ(search.FirstMatch(), -1);
    search.WritePattern("ABD");
    EXPECT_EQ(search.FirstMatch(), 7);
    search.WritePattern("ABD");
    EXPECT_EQ(search.FirstMatch(), 7);
    search.WriteCaseSensitive(false);
    search.WritePattern("abd");
    EXPECT_EQ(search.FirstMatch(), 7);
    search.WritePattern("x");
    EXPECT_EQ(search.FirstMatch(), -1);
}

TEST(Searches, NewBufferStartsAfreshAndClearBufferLeavesNothing)
{
    const std::vector<std::uint8_t> first = Bytes("one two one");
    const std::vector<std::uint8_t> second = Bytes("xx one");
    TBaseSearch search;
    search.WritePattern("one");
    search.SetBuffer(first.data(), static_cast<std::int32_t>(first.size()));
    EXPECT_EQ(search.FirstMatch(), 0);
    search.SetBuffer(second.data(), static_cast<std::int32_t>(second.size()));
    EXPECT_EQ(search.FirstMatch(), 3);
    search.ClearBuffer();
    EXPECT_EQ(search.FirstMatch(), -1);
    search.SetBuffer(second.data(), 0);
    EXPECT_EQ(search.FirstMatch(), -1);
    search.SetBuffer(nullptr, 6);
    EXPECT_EQ(search.FirstMatch(), -1);
}

// Orders the programs never give: they must still read only inside the buffer.
TEST(Searches, NextMatchWithoutFirstMatchOrAfterThePatternGrew)
{
    const std::vector<std::uint8_t> bytes = Bytes("abcabcabc");
    TBaseSearch search;
    search.WritePattern("abc");
    search.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(search.NextMatch(), 0) << "a search that has not begun begins at the start";

    search.WritePattern("c");
    EXPECT_EQ(search.FirstMatch(), 2);
    search.WritePattern("abcabc");
    const std::int32_t at = search.NextMatch();
    EXPECT_TRUE(at == -1 || at == 0 || at == 3) << at;
    while (search.NextMatch() != -1) {
    }
}

// ---- Files ------------------------------------------------------------------------------

class FileSearchTest : public ::testing::Test {
protected:
    TempDrives drives{"C"};
};

TEST_F(FileSearchTest, MapsTheWholeFileAndFindsEveryMatch)
{
    std::string content(100000, '.');
    content.replace(0, 6, "MARKER");
    content.replace(50000, 6, "marker");
    content.replace(content.size() - 6, 6, "Marker");
    drives.MakeFile('C', "data/file.db", content);
    TFileSearch search;
    search.WriteFilename(drives.Windows('C', "data/file.db"));
    EXPECT_EQ(search.Filename(), drives.Windows('C', "data/file.db"));
    search.WritePattern("marker");
    EXPECT_EQ(AllMatches(search, 10), (Offsets{0, 50000, 99994}));
    search.WriteCaseSensitive(true);
    EXPECT_EQ(AllMatches(search, 10), (Offsets{50000}));
}

TEST_F(FileSearchTest, FileOfOneByte)
{
    drives.MakeFile('C', "one", "Q");
    TFileSearch search;
    search.WriteFilename(drives.Windows('C', "one"));
    EXPECT_EQ(search.Filename(), drives.Windows('C', "one"));
    search.WritePattern("q");
    EXPECT_EQ(AllMatches(search, 4), (Offsets{0}));
}

TEST_F(FileSearchTest, ReleaseAndNamesThatCannotBeMappedLeaveNothingMapped)
{
    drives.MakeFile('C', "good.db", "needle");
    drives.MakeFile('C', "empty.db", "");
    drives.MakeFolder('C', "folder.db");
    const std::string unreadable = drives.MakeFile('C', "unreadable.db", "needle");
    ::chmod(unreadable.c_str(), 0);
    const bool rootReadsAnyway = ::access(unreadable.c_str(), R_OK) == 0;

    struct Case {
        const char* what;
        std::optional<std::string> name; // nullopt: ReleaseFile instead of a new name
    };
    std::vector<Case> cases = {
        {"ReleaseFile", std::nullopt},
        {"empty name", ""},
        {"missing file", drives.Windows('C', "missing.db")},
        {"missing folder", drives.Windows('C', "no/such.db")},
        {"folder", drives.Windows('C', "folder.db")},
        {"empty file", drives.Windows('C', "empty.db")},
        {"drive not mapped", "Q:\\good.db"},
    };
    if (!rootReadsAnyway) {
        cases.push_back({"file without read permission", drives.Windows('C', "unreadable.db")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFileSearch search;
        search.WritePattern("needle");
        search.WriteFilename(drives.Windows('C', "good.db"));
        ASSERT_EQ(search.FirstMatch(), 0);
        if (c.name) {
            search.WriteFilename(*c.name);
        } else {
            search.ReleaseFile();
        }
        EXPECT_EQ(search.Filename(), "");
        EXPECT_EQ(search.FirstMatch(), -1);
        EXPECT_EQ(search.NextMatch(), -1);
    }
}

// The same name again always searches the file as it is at that moment, however it changed.
TEST_F(FileSearchTest, SameNameAgainSeesTheFileAsItIsNow)
{
    struct Case {
        const char* what;
        void (*change)(const std::string& host);
        std::int32_t first; // FirstMatch for "needle" after the change
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, 2},
        {"grown", [](const std::string& host) { ASSERT_EQ(::truncate(host.c_str(), 40), 0); }, 2},
        {"written in place, same size",
         [](const std::string& host) {
             const int fd = ::open(host.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "needle", 6, 10), 6);
             ::close(fd);
         },
         2},
        {"replaced by another file of the same size",
         [](const std::string& host) {
             {
                 std::ofstream out(host + ".new", std::ios::binary);
                 out << "......needle....";
             }
             ASSERT_EQ(::rename((host + ".new").c_str(), host.c_str()), 0);
         },
         6},
        {"emptied", [](const std::string& host) { ASSERT_EQ(::truncate(host.c_str(), 0), 0); }, -1},
        {"removed", [](const std::string& host) { ASSERT_EQ(::unlink(host.c_str()), 0); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = drives.MakeFile('C', "data.db", "..needle........");
        const std::string name = drives.Windows('C', "data.db");
        TFileSearch search;
        search.WritePattern("needle");
        search.WriteFilename(name);
        ASSERT_EQ(AllMatches(search, 4), (Offsets{2}));
        c.change(host);
        search.WriteFilename(name);
        EXPECT_EQ(search.Filename(), c.first == -1 ? "" : name);
        EXPECT_EQ(search.FirstMatch(), c.first);
    }
}

// Assigning a name starts a new buffer: the search begins at its start again, also when the
// same unchanged file is assigned once more.
TEST_F(FileSearchTest, SameNameAgainStartsTheSearchOver)
{
    drives.MakeFile('C', "data.db", "needle..needle");
    TFileSearch search;
    search.WritePattern("needle");
    search.WriteFilename(drives.Windows('C', "data.db"));
    EXPECT_EQ(AllMatches(search, 4), (Offsets{0, 8}));
    search.WriteFilename(drives.Windows('C', "data.db"));
    EXPECT_EQ(search.NextMatch(), 0);
    EXPECT_EQ(search.NextMatch(), 8);
    EXPECT_EQ(search.NextMatch(), -1);
}

TEST_F(FileSearchTest, FilesOfTwoGibibytesOrMoreAreNotMapped)
{
    const std::string host = drives.MakeFile('C', "big.db", "needle");
    struct Case {
        long long size;
        bool mapped;
    };
    const Case cases[] = {{2147483647LL, true}, {2147483648LL, false}, {5000000000LL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        // Sparse files: no disk space is taken, and only the first page is ever read.
        if (::truncate(host.c_str(), c.size) != 0) {
            GTEST_SKIP() << "no sparse file of this size here";
        }
        TFileSearch search;
        search.WritePattern("needle");
        search.WriteFilename(drives.Windows('C', "big.db"));
        EXPECT_EQ(search.Filename(), c.mapped ? drives.Windows('C', "big.db") : "");
        EXPECT_EQ(search.FirstMatch(), c.mapped ? 0 : -1);
    }
}

namespace {

constexpr std::size_t kBigFileSize = 16 * 1024 * 1024;
constexpr std::size_t kNeedleSpacing = 4096;

// A file with "needle" at the start of every 4096-byte page and nothing else like it.
std::string PagedNeedles()
{
    std::string content(kBigFileSize, '.');
    for (std::size_t at = 0; at < content.size(); at += kNeedleSpacing) {
        content.replace(at, 6, "needle");
    }
    return content;
}

} // namespace

// Another process truncates the mapped file; reading past the new end faults, and the
// search ends there as if the file ended there.
TEST_F(FileSearchTest, FileTruncatedByAnotherProcessEndsTheSearchThere)
{
    const std::string host = drives.MakeFile('C', "shrinks.db", PagedNeedles());
    TFileSearch search;
    search.WritePattern("needle");
    search.WriteFilename(drives.Windows('C', "shrinks.db"));
    ASSERT_EQ(search.FirstMatch(), 0);

    const std::string command = "truncate -s 10000 '" + host + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The first pages lie within the new end (rounded up to its page); the rest is gone.
    const Offsets rest = [&] {
        Offsets found;
        for (std::int32_t at = search.NextMatch(); at != -1; at = search.NextMatch()) {
            found.push_back(at);
        }
        return found;
    }();
    EXPECT_EQ(rest, (Offsets{4096, 8192}));
    EXPECT_EQ(search.NextMatch(), -1);
    EXPECT_EQ(AllMatches(search, 10), (Offsets{0, 4096, 8192})) << "FirstMatch starts over";
}

// Another thread truncates the file while it is searched: each search ends, with a prefix of
// the matches the whole file had, and the process stays up.
TEST_F(FileSearchTest, FileTruncatedWhileItIsSearched)
{
    const std::string content = PagedNeedles();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string host = drives.MakeFile('C', "shrinks.db", content);
        TFileSearch search;
        search.WritePattern("needle");
        search.WriteFilename(drives.Windows('C', "shrinks.db"));
        ASSERT_FALSE(search.Filename().empty());

        std::atomic<bool> started{false};
        std::thread truncator([&] {
            while (!started.load()) {
            }
            const int fd = ::open(host.c_str(), O_WRONLY);
            if (fd >= 0) {
                EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(round) * 1000), 0);
                ::close(fd);
            }
        });
        Offsets found;
        std::int32_t at = search.FirstMatch();
        started = true;
        for (; at != -1; at = search.NextMatch()) {
            found.push_back(at);
        }
        truncator.join();
        for (std::size_t i = 0; i < found.size(); ++i) {
            ASSERT_EQ(found[i], static_cast<std::int32_t>(i * kNeedleSpacing));
        }
        EXPECT_EQ(search.NextMatch(), -1);
    }
}

// ---- The index of a data file --------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// A pattern as long as the coded texts the programs look up, so that the index answers it.
std::string LongNeedle(char mark = '0')
{
    return "needle-" + std::string(1, mark) + "-of-the-length-of-a-coded-window-text-at-least";
}

// Assigns the name until the search answers from the index of the file's bytes, which is
// built in the background once the file has stood unchanged for a moment.
bool AssignUntilIndexed(TFileSearch& search, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        search.WriteFilename(name);
        if (search.Indexed())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TIndexedFile::TFoldTable FoldTable()
{
    TIndexedFile::TFoldTable fold;
    for (int c = 0; c < 256; ++c)
        fold[static_cast<std::size_t>(c)] = win::CharLowerByte(static_cast<unsigned char>(c));
    return fold;
}

// Text of the given size with the needle at each of the offsets.
std::string WithNeedles(std::size_t size, const std::vector<std::size_t>& offsets, const std::string& needle)
{
    std::string content;
    for (std::size_t i = 0; content.size() < size; ++i)
        content += "entry " + std::to_string(i * 7919 % 100003) + "\r\n";
    content.resize(size);
    for (const std::size_t at : offsets)
        content.replace(at, needle.size(), needle);
    return content;
}

} // namespace

// The digest lookup and the eight window searches of a check all map the same data file:
// they share one view of it and one index, built once, and the version they hold is let go
// when the last of them moves on to the file's next version.
TEST_F(FileSearchTest, SearchesOfOneVersionShareOneIndex)
{
    const std::string needle = LongNeedle();
    const std::string host = drives.MakeFile('C', "data.db", WithNeedles(100000, {500, 70000}, needle));
    const std::string name = drives.Windows('C', "data.db");
    std::vector<std::unique_ptr<TFileSearch>> searches;
    for (int i = 0; i < 9; ++i) {
        searches.push_back(std::make_unique<TFileSearch>());
        searches.back()->WritePattern(needle);
        searches.back()->WriteFilename(name);
    }
    ASSERT_TRUE(AssignUntilIndexed(*searches.front(), name));
    const std::shared_ptr<TIndexedFile> version = TIndexedFile::Open(name, FoldTable());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version.use_count(), 10) << "the nine searches and this one hold one version";
    for (const auto& search : searches) {
        EXPECT_TRUE(search->Indexed());
        EXPECT_EQ(AllMatches(*search, 4), (Offsets{500, 70000}));
    }

    const std::weak_ptr<TIndexedFile> old = version;
    {
        std::ofstream out(host + ".new", std::ios::binary);
        out << WithNeedles(100000, {900}, needle);
    }
    ASSERT_EQ(::rename((host + ".new").c_str(), host.c_str()), 0);
    for (std::size_t i = 0; i < searches.size(); ++i) {
        searches[i]->WriteFilename(name);
        EXPECT_EQ(AllMatches(*searches[i], 4), (Offsets{900})) << "search " << i;
        if (i + 1 < searches.size()) {
            EXPECT_EQ(AllMatches(*searches.back(), 4), (Offsets{500, 70000})) << "a search not yet moved on";
        }
    }
    EXPECT_EQ(old.use_count(), 1) << "only this test holds the old version now";
}

// Once a version is indexed, the file's next version, however it came, is answered from its
// own bytes: at once, and again when its own index is ready.
TEST_F(FileSearchTest, ANewVersionIsSearchedInItsOwnBytes)
{
    const std::string needle = LongNeedle();
    struct Case {
        const char* what;
        void (*change)(const std::string& host, const std::string& needle);
        Offsets found;
    };
    const Case cases[] = {
        {"written in place, same size",
         [](const std::string& host, const std::string& needle) {
             const int fd = ::open(host.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, needle.data(), needle.size(), 3000), static_cast<ssize_t>(needle.size()));
             ASSERT_EQ(::pwrite(fd, "--------", 8, 1000), 8);
             ::close(fd);
         },
         {3000, 20000}},
        {"replaced by another file of the same size",
         [](const std::string& host, const std::string& needle) {
             {
                 std::ofstream out(host + ".new", std::ios::binary);
                 out << WithNeedles(40000, {6000}, needle);
             }
             ASSERT_EQ(::rename((host + ".new").c_str(), host.c_str()), 0);
         },
         {6000}},
        {"grown", [](const std::string& host, const std::string& needle) {
             std::ofstream out(host, std::ios::binary | std::ios::app);
             out << needle;
         },
         {1000, 20000, 40000}},
        {"cut before the second needle", [](const std::string& host, const std::string&) {
             ASSERT_EQ(::truncate(host.c_str(), 19000), 0);
         },
         {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = drives.MakeFile('C', "data.db", WithNeedles(40000, {1000, 20000}, needle));
        const std::string name = drives.Windows('C', "data.db");
        TFileSearch search;
        search.WritePattern(needle);
        ASSERT_TRUE(AssignUntilIndexed(search, name));
        ASSERT_EQ(AllMatches(search, 4), (Offsets{1000, 20000}));
        c.change(host, needle);
        search.WriteFilename(name);
        EXPECT_EQ(AllMatches(search, 4), c.found);
        ASSERT_TRUE(AssignUntilIndexed(search, name));
        EXPECT_EQ(AllMatches(search, 4), c.found) << "from the new version's index";
    }
}

// Gives a version under way (a write held, a mapping open for writing) the time in which its
// index would be built, were it trusted: it must not be, since its bytes are still to change.
void AssignForAWhile(TFileSearch& search, const std::string& name)
{
    const auto until = std::chrono::steady_clock::now() + 500ms;
    do {
        search.WriteFilename(name);
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < until && !search.Indexed());
}

// An update written in place by one write that takes its time: the file's times are stamped
// when the write begins, its bytes land later. The first lookup after the write has ended is
// answered from the new bytes, also by the index built for them.
TEST_F(FileSearchTest, AFileRewrittenByOneSlowWriteIsSearchedInItsNewBytes)
{
    std::string why;
    if (!HeldWrite::Possible(why))
        GTEST_SKIP() << why;
    const std::string needle = LongNeedle();
    const std::string before = WithNeedles(300000, {}, needle), after = WithNeedles(300000, {250000}, needle);
    const std::string host = drives.MakeFile('C', "data.db", before);
    const std::string name = drives.Windows('C', "data.db");
    TFileSearch search;
    search.WritePattern(needle);
    ASSERT_TRUE(AssignUntilIndexed(search, name));
    ASSERT_EQ(search.FirstMatch(), -1);

    const int writer = ::open(host.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    {
        HeldWrite update(writer, after, 0);
        ASSERT_TRUE(update.Holding());
        AssignForAWhile(search, name);
        ASSERT_EQ(update.Release(), static_cast<ssize_t>(after.size()));
    }
    ::close(writer);
    search.WriteFilename(name);
    EXPECT_EQ(AllMatches(search, 4), (Offsets{250000}));
    ASSERT_TRUE(AssignUntilIndexed(search, name));
    EXPECT_EQ(AllMatches(search, 4), (Offsets{250000})) << "from the index of the new bytes";
}

// An update written through a shared mapping into pages already dirty moves none of the file's
// times. While the mapping is open the file is searched as it is; once it is let go, the next
// version's index holds the new bytes.
TEST_F(FileSearchTest, AFileWrittenThroughASharedMappingIsSearchedInItsNewBytes)
{
    const std::string needle = LongNeedle();
    const std::string host = drives.MakeFile('C', "data.db", WithNeedles(300000, {}, needle));
    const std::string name = drives.Windows('C', "data.db");
    TFileSearch search;
    search.WritePattern(needle);
    ASSERT_TRUE(AssignUntilIndexed(search, name));

    const int writer = ::open(host.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    char* map = static_cast<char*>(::mmap(nullptr, 300000, PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0));
    ASSERT_NE(map, MAP_FAILED);
    ::close(writer); // the mapping keeps the file open for writing
    map[100] = '#'; // the page is dirty from here on, and the times have moved
    AssignForAWhile(search, name);
    std::memcpy(map + 200, needle.data(), needle.size());
    search.WriteFilename(name);
    EXPECT_EQ(AllMatches(search, 4), (Offsets{200})) << "the mapping still open";
    ASSERT_EQ(::munmap(map, 300000), 0);
    search.WriteFilename(name);
    EXPECT_EQ(AllMatches(search, 4), (Offsets{200})) << "the mapping let go";
    ASSERT_TRUE(AssignUntilIndexed(search, name));
    EXPECT_EQ(AllMatches(search, 4), (Offsets{200})) << "from the index of the new bytes";
}

// Another process truncates the indexed file: the places past the new end fault as they are
// compared, and the search ends there as if the file ended there.
TEST_F(FileSearchTest, IndexedFileTruncatedByAnotherProcessEndsTheSearchThere)
{
    const std::string needle = LongNeedle();
    std::vector<std::size_t> pages;
    for (std::size_t at = 0; at < kBigFileSize; at += kNeedleSpacing)
        pages.push_back(at);
    const std::string host = drives.MakeFile('C', "shrinks.db", WithNeedles(kBigFileSize, pages, needle));
    TFileSearch search;
    search.WritePattern(needle);
    ASSERT_TRUE(AssignUntilIndexed(search, drives.Windows('C', "shrinks.db")));
    ASSERT_EQ(search.FirstMatch(), 0);

    const std::string command = "truncate -s 10000 '" + host + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Offsets rest;
    for (std::int32_t at = search.NextMatch(); at != -1; at = search.NextMatch())
        rest.push_back(at);
    EXPECT_EQ(rest, (Offsets{4096, 8192}));
    EXPECT_EQ(search.NextMatch(), -1);

    search.WriteFilename(drives.Windows('C', "shrinks.db"));
    EXPECT_EQ(AllMatches(search, 10), (Offsets{0, 4096, 8192})) << "the file as it is now";
}

// Another thread cuts the file while it is indexed, and searched: each search ends with a
// prefix of the matches the whole file had, the process stays up, and the next assignment
// searches the file as it is now.
TEST_F(FileSearchTest, FileTruncatedWhileItIsIndexed)
{
    const std::string needle = LongNeedle();
    std::vector<std::size_t> pages;
    for (std::size_t at = 0; at < kBigFileSize; at += kNeedleSpacing)
        pages.push_back(at);
    const std::string content = WithNeedles(kBigFileSize, pages, needle);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string host = drives.MakeFile('C', "shrinks.db", content);
        const std::string name = drives.Windows('C', "shrinks.db");
        TFileSearch search;
        search.WritePattern(needle);
        std::atomic<bool> cut{false};
        std::thread cutter([&] {
            // Each round cuts a little later into the build.
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
            EXPECT_EQ(::truncate(host.c_str(), static_cast<off_t>(round) * 3000), 0);
            cut = true;
        });
        while (!cut) {
            search.WriteFilename(name);
            Offsets found = AllMatches(search, pages.size());
            for (std::size_t i = 0; i < found.size(); ++i)
                ASSERT_EQ(found[i], static_cast<std::int32_t>(i * kNeedleSpacing));
        }
        cutter.join();
        search.WriteFilename(name);
        Offsets expected;
        for (std::size_t at = 0; at + needle.size() <= static_cast<std::size_t>(round) * 3000; at += kNeedleSpacing)
            expected.push_back(static_cast<std::int32_t>(at));
        EXPECT_EQ(AllMatches(search, 10), expected);
    }
}
