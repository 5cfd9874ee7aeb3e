// The index of a data file's bytes, against the whole search and std::search as oracles: the
// places it names hold every occurrence, and a search answered from it gives the whole
// search's results, in letter case folded or not, across entry separators, for overlapping
// and repeated occurrences and at the ends of the buffer.

#include "components/ByteIndex.h"
#include "components/Searches.h"

#include "platform/win/Win.h"
#include "tests/support/SearchOracle.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

// A search over the caller's buffer that may be given an index of it.
class TIndexedSearch : public TBaseSearch {
public:
    using TBaseSearch::FoldTable;
    using TBaseSearch::IndexAnswers;
    using TBaseSearch::UseIndex;
};

// Every offset where the pattern occurs, overlapping ones too.
Offsets EveryOccurrence(const std::string& buffer, const std::string& pattern)
{
    Offsets found;
    for (std::size_t at = 0; at + pattern.size() <= buffer.size(); ++at) {
        if (std::equal(pattern.begin(), pattern.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char a, char b) { return SameKey(a, b, false); }))
            found.push_back(static_cast<std::int32_t>(at));
    }
    return found;
}

// A buffer on the heap of exactly its size, with its index built as a data file's is.
struct IndexedBuffer {
    explicit IndexedBuffer(const std::string& text) : bytes(text.begin(), text.end())
    {
        const TIndexedSearch folding;
        const std::atomic<bool> stop{false};
        built = index.Build(bytes.data(), static_cast<std::int64_t>(bytes.size()), folding.FoldTable(), stop);
    }
    std::vector<std::uint8_t> bytes;
    TByteIndex index;
    bool built = false;
};

// Random coded texts as the data files hold them: hexadecimal digits shifted up by 42, some
// in the other letter case, in entries of the digest's and the windows' lengths, stored back
// to back or with separators, some repeated where they stand.
class DataFileText {
public:
    explicit DataFileText(unsigned seed) : random_(seed) {}

    std::string Entry(std::size_t digits)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < digits; ++i) {
            auto coded = static_cast<char>(hex[Below(16)] + 42);
            if (Below(8) == 0 && std::isalpha(static_cast<unsigned char>(coded)))
                coded = static_cast<char>(coded ^ 0x20);
            text += coded;
        }
        return text;
    }

    std::string File(std::size_t entries, std::vector<std::string>& stored)
    {
        static const std::string separators[] = {"", "\r\n", "\n", ","};
        const std::string& separator = separators[Below(4)];
        std::string file;
        for (std::size_t i = 0; i < entries; ++i) {
            stored.push_back(Entry(Below(3) == 0 ? 32 : 64 + 2 * Below(2)));
            for (std::size_t times = Below(6) == 0 ? 3 : 1; times > 0; --times)
                file += stored.back() + separator;
        }
        return file;
    }

    std::size_t Below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

private:
    std::mt19937 random_;
};

std::string OtherCase(std::string text)
{
    for (char& c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            c = static_cast<char>(c ^ 0x20);
    }
    return text;
}

} // namespace

// Rule: every offset where the pattern occurs, letter case folded, overlapping or not, is
// among the places the index names, and the places come in increasing order.
TEST(ByteIndex, EveryOccurrenceIsAmongThePlacesNamed)
{
    // Small alphabets make keys that repeat and runs whose lowest key ties.
    const std::string alphabets[] = {"aAbB", "ab\r\n", "Z[\\]^_`abcklmnopKLMNOP", "\0\xFF"s};
    int indexedBuffers = 0;
    for (unsigned seed = 0; seed < 40; ++seed) {
        const std::string& alphabet = alphabets[seed % 4];
        std::mt19937 random(seed);
        auto below = [&](std::size_t bound) {
            return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
        };
        std::string buffer;
        for (std::size_t length = 400 + below(4000); buffer.size() < length;) {
            // Stretches of one byte and copies of earlier stretches, between random bytes.
            if (below(40) == 0)
                buffer.append(below(30), alphabet[below(alphabet.size())]);
            else if (below(40) == 0 && buffer.size() > 100)
                buffer += buffer.substr(below(buffer.size() - 100), 100);
            else
                buffer += alphabet[below(alphabet.size())];
        }
        // Bytes that repeat themselves too much are not indexed (a later test).
        const IndexedBuffer indexed(buffer);
        if (!indexed.built)
            continue;
        ++indexedBuffers;
        for (int round = 0; round < 40; ++round) {
            const std::size_t length = TByteIndex::ShortestPattern + below(50);
            std::string pattern = buffer.substr(below(buffer.size() - length), length);
            if (round % 2 == 1)
                pattern = OtherCase(pattern);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", pattern at round " + std::to_string(round));
            const TByteIndex::TCandidates places = indexed.index.CandidatesOf(
                reinterpret_cast<const std::uint8_t*>(pattern.data()), static_cast<std::int64_t>(pattern.size()));
            ASSERT_TRUE(std::is_sorted(places.First, places.Last));
            const Offsets occurrences = EveryOccurrence(buffer, pattern);
            ASSERT_FALSE(occurrences.empty());
            for (const std::int32_t at : occurrences) {
                const auto place = static_cast<std::uint32_t>(at + places.Shift);
                EXPECT_TRUE(std::binary_search(places.First, places.Last, place)) << "occurrence at " << at;
            }
        }
    }
    EXPECT_GE(indexedBuffers, 30);
}

// Rule: a search answered from the index lists exactly the offsets that the whole search and
// std::search list, for CaseSensitive true and false.
TEST(ByteIndex, SearchesAnswerAsTheWholeSearch)
{
    for (unsigned seed = 0; seed < 30; ++seed) {
        DataFileText maker(seed);
        std::vector<std::string> stored;
        const std::string file = maker.File(20 + maker.Below(200), stored);
        const IndexedBuffer indexed(file);
        ASSERT_TRUE(indexed.built);

        std::vector<std::pair<std::string, std::string>> patterns; // what, pattern
        for (int i = 0; i < 12; ++i) {
            const std::string& entry = stored[maker.Below(stored.size())];
            patterns.emplace_back("a stored entry", entry);
            patterns.emplace_back("a stored entry in the other case", OtherCase(entry));
            std::string missed = entry;
            const std::size_t at = i % 3 == 0 ? 0 : i % 3 == 1 ? missed.size() - 1 : maker.Below(missed.size());
            missed[at] = missed[at] == '[' ? ']' : '[';
            patterns.emplace_back("an entry one byte off at " + std::to_string(at), missed);
            const std::size_t length = TByteIndex::ShortestPattern + maker.Below(70);
            if (file.size() > length)
                patterns.emplace_back("bytes across entries", file.substr(maker.Below(file.size() - length), length));
        }
        patterns.emplace_back("an entry never stored", maker.Entry(64));
        patterns.emplace_back("the whole file", file);

        for (const auto& [what, pattern] : patterns) {
            for (const bool caseSensitive : {false, true}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + what + ", CaseSensitive " +
                             (caseSensitive ? "true" : "false"));
                TBaseSearch whole;
                whole.WriteCaseSensitive(caseSensitive);
                whole.WritePattern(pattern);
                whole.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
                TIndexedSearch search;
                search.WriteCaseSensitive(caseSensitive);
                search.WritePattern(pattern);
                search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
                search.UseIndex(&indexed.index);
                ASSERT_TRUE(search.IndexAnswers());
                const Offsets expected = ReferenceMatches(file, pattern, caseSensitive);
                ASSERT_EQ(AllMatches(whole, file.size()), expected);
                ASSERT_EQ(AllMatches(search, file.size()), expected);
                EXPECT_EQ(search.NextMatch(), -1);
                EXPECT_EQ(AllMatches(search, file.size()), expected) << "FirstMatch starts over";
            }
        }
    }
}

// A buffer of several MiB is indexed by several threads, each over a slice of the runs, and
// the runs on both sides of a seam between slices may share their lowest key. Every run about
// every place where a seam may lie (2 to 4 slices), as the shortest pattern, is among the
// places named, and longer patterns there and elsewhere are found as the whole search finds
// them.
TEST(ByteIndex, ALargeBufferIndexedInSlices)
{
    DataFileText maker(17);
    std::vector<std::string> stored;
    const std::string file = maker.File(130000, stored);
    ASSERT_GT(file.size(), std::size_t{6} << 20);
    const IndexedBuffer indexed(file);
    ASSERT_TRUE(indexed.built);
    const std::size_t runs = file.size() - TByteIndex::ShortestPattern + 1;
    std::vector<std::size_t> starts;
    for (std::size_t slices = 2; slices <= 4; ++slices) {
        for (std::size_t seam = 1; seam < slices; ++seam) {
            const std::size_t at = runs * seam / slices;
            for (std::size_t start = at - 40; start < at + 5; ++start) {
                const std::string shortest = file.substr(start, TByteIndex::ShortestPattern);
                const TByteIndex::TCandidates places = indexed.index.CandidatesOf(
                    reinterpret_cast<const std::uint8_t*>(shortest.data()), static_cast<std::int64_t>(shortest.size()));
                const auto place = static_cast<std::uint32_t>(start + places.Shift);
                EXPECT_TRUE(std::binary_search(places.First, places.Last, place))
                    << "the run at " << start << " about the seam at " << at;
            }
            starts.push_back(at - 40);
        }
    }
    for (int i = 0; i < 10; ++i)
        starts.push_back(maker.Below(file.size() - 100));
    for (const std::size_t start : starts) {
        const std::string pattern = file.substr(start, 66);
        SCOPED_TRACE("the bytes from " + std::to_string(start));
        TBaseSearch whole;
        whole.WritePattern(pattern);
        whole.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
        TIndexedSearch search;
        search.WritePattern(pattern);
        search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
        search.UseIndex(&indexed.index);
        ASSERT_TRUE(search.IndexAnswers());
        const Offsets found = AllMatches(search, 100);
        EXPECT_EQ(found, AllMatches(whole, 100));
        EXPECT_NE(std::find(found.begin(), found.end(), static_cast<std::int32_t>(start)), found.end());
    }
}

// Rule: each case lists every offset that FirstMatch and the following NextMatch calls give,
// folded, with the index given; std::search lists the same.
TEST(ByteIndex, EdgeCases)
{
    const std::string digest = "n^[nbmncbpZZl\\Z^ocbZZccbompb^\\ao"; // 32 bytes
    const std::string window = "ZZZ[Z\\Z]Z^Z_Z`ZaZbZcZkZlZmZnZoZp[Z[[[\\[][^[_[`[a[b[c[k[l[m[n[o[p"; // 64 bytes
    const std::string period = "abcde";
    auto repeat = [](const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    };
    struct Case {
        const char* what;
        std::string buffer;
        std::string pattern;
        Offsets expected;
        bool indexAnswers;
    };
    const Case cases[] = {
        {"an empty file", "", digest, {}, false},
        {"a file of one byte", "n", digest, {}, true},
        {"a file one byte shorter than the pattern", digest.substr(1), digest, {}, true},
        {"a file of exactly the pattern", digest, digest, {0}, true},
        {"a file of exactly the pattern, other case", OtherCase(window), window, {0}, true},
        {"the pattern at the very start", digest + "xyz", digest, {0}, true},
        {"the pattern at the very end", "xyz" + digest, digest, {3}, true},
        {"a digest three times back to back", repeat(digest, 3), digest, {0, 32, 64}, true},
        {"a digest three times with separators", repeat(digest + "\r\n", 3), digest, {0, 34, 68}, true},
        {"overlapping occurrences, taken from the left", repeat(period, 40), repeat(period, 13), {0, 65, 130}, true},
        {"overlapping occurrences after other bytes", repeat("0123456789", 3) + repeat(period, 40), repeat(period, 13),
         {30, 95, 160}, true},
        {"the pattern across a separator", digest + "\r\n" + window, digest.substr(20) + "\r\n" + window.substr(0, 30),
         {20}, true},
        {"one byte off at the end", "xx" + digest, digest.substr(0, 31) + "Z", {}, true},
        {"one byte off at the start", "xx" + digest, "Z" + digest.substr(1), {}, true},
        {"a pattern shorter than the index serves", "xx" + digest + digest, digest.substr(0, 31), {2, 34}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ReferenceMatches(c.buffer, c.pattern, false), c.expected);
        const IndexedBuffer indexed(c.buffer);
        ASSERT_TRUE(indexed.built);
        TIndexedSearch search;
        search.WritePattern(c.pattern);
        search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
        search.UseIndex(&indexed.index);
        EXPECT_EQ(search.IndexAnswers(), c.indexAnswers);
        EXPECT_EQ(AllMatches(search, 64), c.expected);
        EXPECT_EQ(search.NextMatch(), -1);
        EXPECT_EQ(AllMatches(search, 64), c.expected) << "FirstMatch starts over";
    }
}

// Bytes that repeat themselves so much that the index would outgrow its bound are not
// indexed, and the whole search answers; so is a build told to stop, and a new buffer drops
// the index of the old one.
TEST(ByteIndex, WhereTheIndexCannotServeTheWholeSearchAnswers)
{
    const std::string pattern(40, 'a');
    const std::string run = std::string(100000, 'a') + "b";
    const IndexedBuffer repeated(run);
    EXPECT_FALSE(repeated.built);
    EXPECT_FALSE(repeated.index.Ready());
    TIndexedSearch search;
    search.WritePattern(pattern);
    search.SetBuffer(repeated.bytes.data(), static_cast<std::int32_t>(repeated.bytes.size()));
    search.UseIndex(&repeated.index);
    EXPECT_FALSE(search.IndexAnswers());
    EXPECT_EQ(AllMatches(search, 3000), ReferenceMatches(run, pattern, false));

    DataFileText maker(7);
    std::vector<std::string> stored;
    const std::string file = maker.File(2000, stored);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    TByteIndex stopped;
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(stopped.Build(bytes.data(), static_cast<std::int64_t>(bytes.size()), search.FoldTable(), stop));
    EXPECT_FALSE(stopped.Ready());

    const IndexedBuffer indexed(file);
    search.WritePattern(stored[5]);
    search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
    search.UseIndex(&indexed.index);
    EXPECT_TRUE(search.IndexAnswers());
    search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
    EXPECT_FALSE(search.IndexAnswers()) << "a new buffer drops the index";
    EXPECT_EQ(AllMatches(search, 100), ReferenceMatches(file, stored[5], false));
}

// Searches made while the index is built, some waiting for it, some answered by the whole
// scan and some from the index as it becomes ready in the middle of one sequence of
// NextMatch calls, all list what the whole search lists.
TEST(ByteIndex, SearchesWhileTheIndexIsBuilt)
{
    DataFileText maker(19);
    std::vector<std::string> stored;
    const std::string file = maker.File(60000, stored);
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    std::vector<std::string> patterns;
    std::vector<Offsets> expected;
    for (std::size_t i = 0; i < 20; ++i) {
        patterns.push_back(stored[i * 2999 % stored.size()]);
        TBaseSearch whole;
        whole.WritePattern(patterns.back());
        whole.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        expected.push_back(AllMatches(whole, 100));
    }
    for (int round = 0; round < 3; ++round) {
        TByteIndex index;
        std::atomic<int> wrong{0};
        std::vector<std::thread> searchers;
        for (int t = 0; t < 4; ++t) {
            searchers.emplace_back([&, t] {
                TIndexedSearch search;
                search.SetBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
                search.UseIndex(&index);
                for (std::size_t i = 0; !index.Ready() || i < patterns.size(); ++i) {
                    const std::size_t p = (i + static_cast<std::size_t>(t)) % patterns.size();
                    search.WritePattern(patterns[p]);
                    if (AllMatches(search, 100) != expected[p])
                        ++wrong;
                }
            });
        }
        const TIndexedSearch folding;
        const std::atomic<bool> stop{false};
        EXPECT_TRUE(index.Build(bytes.data(), static_cast<std::int64_t>(bytes.size()), folding.FoldTable(), stop));
        for (std::thread& searcher : searchers)
            searcher.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// A data file that shrinks under the build ends it without the process: the mapped pages
// past the new end fault, and the index stays not ready.
TEST(ByteIndex, BytesCutShortUnderTheBuild)
{
    TempDrives drives{"C"};
    DataFileText maker(11);
    std::vector<std::string> stored;
    std::string file = maker.File(3000, stored);
    file.resize(200000, 'x');
    const std::string host = drives.MakeFile('C', "shrinks.db", file);
    std::error_code error;
    const win::File opened = win::File::OpenRead(drives.Windows('C', "shrinks.db"), error);
    ASSERT_TRUE(opened.Valid()) << error.message();
    const win::MappedView view = win::MappedView::Map(opened, file.size(), error);
    ASSERT_TRUE(view.Valid()) << error.message();
    ASSERT_EQ(::truncate(host.c_str(), 10000), 0);

    const TIndexedSearch folding;
    const std::atomic<bool> stop{false};
    TByteIndex index;
    EXPECT_FALSE(index.Build(view.Data(), static_cast<std::int64_t>(view.Size()), folding.FoldTable(), stop));
    EXPECT_FALSE(index.Ready());
}

// One index answers searches on many threads at once, each with a search object of its own,
// as the digest lookup and the eight window workers share one.
TEST(ByteIndex, ManyThreadsShareOneIndex)
{
    DataFileText maker(13);
    std::vector<std::string> stored;
    const std::string file = maker.File(5000, stored);
    const IndexedBuffer indexed(file);
    ASSERT_TRUE(indexed.built);
    std::vector<Offsets> expected;
    for (std::size_t i = 0; i < 50; ++i)
        expected.push_back(ReferenceMatches(file, stored[i * 97 % stored.size()], false));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 9; ++t) {
        threads.emplace_back([&, t] {
            TIndexedSearch search;
            search.SetBuffer(indexed.bytes.data(), static_cast<std::int32_t>(indexed.bytes.size()));
            search.UseIndex(&indexed.index);
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const std::size_t p = (i + static_cast<std::size_t>(t)) % expected.size();
                    search.WritePattern(stored[p * 97 % stored.size()]);
                    Offsets found;
                    for (std::int32_t at = search.FirstMatch(); at != -1; at = search.NextMatch())
                        found.push_back(at);
                    if (found != expected[p])
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
