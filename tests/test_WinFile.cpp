// Read-only file handles, existence and size queries, mappings, the mapping-fault guard and
// single-byte lower-casing.

#include "platform/win/Win.h"
#include "tests/support/Fifo.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string ReadAll(win::File& file)
{
    std::string out;
    char buffer[7]; // small, so that reads go on across several calls
    std::error_code error;
    for (;;) {
        const long long got = file.Read(buffer, sizeof buffer, error);
        EXPECT_FALSE(error);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(WinFile, OpensAndReadsARegularFile)
{
    TempDrives drives("C");
    const std::string content = "line one\r\nline two\0with a zero"s;
    drives.MakeFile('C', "dir/data.bin", content);
    std::error_code error;
    win::File file = win::File::OpenRead("C:\\dir\\data.bin", error);
    ASSERT_TRUE(file.Valid()) << error.message();
    EXPECT_EQ(file.Size(error), static_cast<long long>(content.size()));
    EXPECT_EQ(ReadAll(file), content);

    win::File moved = std::move(file);
    EXPECT_FALSE(file.Valid());
    EXPECT_TRUE(moved.Valid());
}

TEST(WinFile, RefusesEverythingButRegularFiles)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    ASSERT_EQ(::mkfifo(drives.Host('C', "fifo").c_str(), 0644), 0);
    const struct {
        std::string path;
        std::errc expected;
    } cases[] = {
        {"C:\\folder", std::errc::is_a_directory},
        {"C:\\", std::errc::is_a_directory},
        {"C:\\fifo", std::errc::permission_denied},
        {"\\dev\\null", std::errc::permission_denied},
        {"C:\\missing", std::errc::no_such_file_or_directory},
        {"E:\\unmapped", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::error_code error;
        const win::File file = win::File::OpenRead(c.path, error);
        EXPECT_FALSE(file.Valid());
        EXPECT_EQ(error, std::make_error_code(c.expected));
    }
}

// A FIFO without a writer blocks a plain open for reading for ever.
TEST(WinFile, OpeningAFifoNeverBlocks)
{
    TempDrives drives("C");
    const std::string fifo = drives.Host('C', "pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::error_code error;
    bool valid = true;
    const bool finished = FinishesWithoutBlockingOnFifo(fifo, [&] {
        const win::File file = win::File::OpenRead("C:\\pipe", error);
        valid = file.Valid();
    });
    EXPECT_TRUE(finished) << "OpenRead blocked on a FIFO";
    EXPECT_FALSE(valid);
    EXPECT_TRUE(error);
}

TEST(WinFile, ExistenceAndSizeQueries)
{
    TempDrives drives("C");
    drives.MakeFile('C', "five.txt", "12345");
    drives.MakeFile('C', "empty.txt", "");
    drives.MakeFolder('C', "folder");
    ASSERT_EQ(::mkfifo(drives.Host('C', "fifo").c_str(), 0644), 0);
    const struct {
        const char* path;
        bool file, folder;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"C:\\five.txt", true, false, 5},
        {"c:\\\\FIVE.TXT", false, false, std::nullopt}, // host names keep their case
        {"C:\\empty.txt", true, false, 0},
        {"C:\\folder", false, true, std::nullopt},
        {"C:\\", false, true, std::nullopt},
        {"C:\\fifo", false, false, 0},
        {"C:\\missing", false, false, std::nullopt},
        {"E:\\five.txt", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(win::FileExists(c.path), c.file);
        EXPECT_EQ(win::DirectoryExists(c.path), c.folder);
        std::error_code error;
        const auto size = win::FileSize64(c.path, error);
        if (c.folder) {
            EXPECT_TRUE(size.has_value());
            continue;
        }
        EXPECT_EQ(size, c.size);
        if (!c.size) {
            EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
        }
    }
}

TEST(WinFile, SizeBeyondFourGigabytes)
{
    TempDrives drives("C");
    const std::string path = drives.MakeFile('C', "sparse.bin");
    ASSERT_EQ(::truncate(path.c_str(), 5'000'000'000LL), 0);
    std::error_code error;
    EXPECT_EQ(win::FileSize64("C:\\sparse.bin", error), 5'000'000'000ULL);
}

TEST(WinMapping, ViewShowsTheFileAndOutlivesTheHandle)
{
    TempDrives drives("C");
    std::string content(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    drives.MakeFile('C', "data.bin", content);
    std::error_code error;
    win::MappedView view;
    {
        const win::File file = win::File::OpenRead("C:\\data.bin", error);
        ASSERT_TRUE(file.Valid());
        view = win::MappedView::Map(file, content.size(), error);
    }
    ASSERT_TRUE(view.Valid()) << error.message();
    ASSERT_EQ(view.Size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()), content);

    win::MappedView moved = std::move(view);
    EXPECT_FALSE(view.Valid());
    EXPECT_EQ(moved.Data()[content.size() - 1], static_cast<unsigned char>(content.back()));
}

TEST(WinMapping, EmptyFileAndClosedHandleGiveNoView)
{
    TempDrives drives("C");
    drives.MakeFile('C', "empty.bin", "");
    std::error_code error;
    const win::File file = win::File::OpenRead("C:\\empty.bin", error);
    ASSERT_TRUE(file.Valid());
    EXPECT_FALSE(win::MappedView::Map(file, 0, error).Valid());
    EXPECT_TRUE(error);
    EXPECT_FALSE(win::MappedView::Map(win::File(), 1, error).Valid());
    EXPECT_TRUE(error);
}

struct ScanState {
    const unsigned char* data;
    std::size_t size;
    unsigned long sum;
    std::size_t reached;
};

void SumAll(void* context)
{
    auto* state = static_cast<ScanState*>(context);
    for (std::size_t i = 0; i < state->size; ++i) {
        state->sum += state->data[i];
        state->reached = i + 1;
    }
}

// Maps a file of pages pages and cuts it down to keepBytes while the view still spans it all.
win::MappedView MapThenTruncate(TempDrives& drives, std::size_t pages, off_t keepBytes)
{
    const std::string path = drives.MakeFile('C', "shrinks.bin", std::string(pages * 4096, 'x'));
    std::error_code error;
    const win::File file = win::File::OpenRead("C:\\shrinks.bin", error);
    win::MappedView view = win::MappedView::Map(file, pages * 4096, error);
    EXPECT_TRUE(view.Valid());
    EXPECT_EQ(::truncate(path.c_str(), keepBytes), 0);
    return view;
}

TEST(WinMappingFault, TruncatedFileEndsTheScanAndTheProcessLivesOn)
{
    TempDrives drives("C");
    const win::MappedView view = MapThenTruncate(drives, 4, 4096);
    ASSERT_TRUE(view.Valid());
    ScanState state{view.Data(), view.Size(), 0, 0};
    EXPECT_FALSE(win::RunGuardedAgainstMappingFault(SumAll, &state));
    // The page that still has file behind it was read whole; the fault came after it.
    EXPECT_EQ(state.reached, 4096u);
    EXPECT_EQ(state.sum, 4096ul * 'x');

    // The guard is good for more than one fault, and a sound scan runs to its end.
    ScanState again{view.Data(), view.Size(), 0, 0};
    EXPECT_FALSE(win::RunGuardedAgainstMappingFault(SumAll, &again));
    ScanState sound{view.Data(), 4096, 0, 0};
    EXPECT_TRUE(win::RunGuardedAgainstMappingFault(SumAll, &sound));
    EXPECT_EQ(sound.reached, 4096u);
}

TEST(WinMappingFault, GuardWorksOnEveryThread)
{
    TempDrives drives("C");
    const win::MappedView view = MapThenTruncate(drives, 2, 0);
    ASSERT_TRUE(view.Valid());
    std::atomic<int> cutShort{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                ScanState state{view.Data(), view.Size(), 0, 0};
                if (!win::RunGuardedAgainstMappingFault(SumAll, &state) && state.reached == 0)
                    ++cutShort;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(cutShort, 80);
}

struct Nested {
    ScanState inner;
    bool innerResult = true;
    bool afterInner = false;
};

void ScanInsideScan(void* context)
{
    auto* nested = static_cast<Nested*>(context);
    nested->innerResult = win::RunGuardedAgainstMappingFault(SumAll, &nested->inner);
    nested->afterInner = true;
}

TEST(WinMappingFault, InnerGuardCatchesItsOwnFault)
{
    TempDrives drives("C");
    const win::MappedView view = MapThenTruncate(drives, 2, 0);
    Nested nested{{view.Data(), view.Size(), 0, 0}};
    EXPECT_TRUE(win::RunGuardedAgainstMappingFault(ScanInsideScan, &nested));
    EXPECT_FALSE(nested.innerResult);
    EXPECT_TRUE(nested.afterInner);
}

TEST(WinText, LowerCasesSingleBytes)
{
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        if (c >= 'A' && c <= 'Z') {
            EXPECT_EQ(win::CharLowerByte(byte), c - 'A' + 'a');
        } else if (c < 0x80) {
            EXPECT_EQ(win::CharLowerByte(byte), byte) << c;
        }
    }
}

TEST(WinText, SameTableFromEveryThread)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int c = 0; c < 256; ++c)
                if (win::CharLowerByte(static_cast<unsigned char>(c)) != win::CharLowerByte(static_cast<unsigned char>(c)))
                    ++wrong;
            if (win::CharLowerByte('Q') != 'q')
                ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
