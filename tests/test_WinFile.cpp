// Read-only file handles, existence and size queries, mappings, the mapping-fault guard and
// single-byte lower-casing.

#include "platform/win/Win.h"
#include "tests/support/Fifo.h"
#include "tests/support/HostFiles.h"
#include "tests/support/Lease.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// ---- The bounded read of a check ------------------------------------------------------------

// Records what a read hands over, and writes into the file while the read runs: once the first
// block of a pass has landed, in the passes that write says.
class WatchedRead : public win::ReadObserver {
public:
    std::function<void(int pass)> duringPass; // pass counts from 1
    int passes = 0;
    std::string landed; // the blocks of the pass under way, in order
    std::vector<std::chrono::milliseconds> pauses;
    bool sleeps = true;

    void PassBegins() override
    {
        ++passes;
        landed.clear();
        landedInPass_ = false;
    }
    void Landed(std::span<const unsigned char> bytes) override
    {
        EXPECT_LE(bytes.size(), win::ReadBlockSize);
        landed.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!std::exchange(landedInPass_, true) && duringPass)
            duringPass(passes);
    }
    void Pause(std::chrono::milliseconds span) override
    {
        pauses.push_back(span);
        if (sleeps)
            ReadObserver::Pause(span);
    }

private:
    bool landedInPass_ = false;
};

struct ReadOutcome {
    std::optional<std::size_t> count;
    std::string bytes;
    win::FoundFile found;
    std::error_code error;
};

ReadOutcome ReadWatched(const std::string& windowsPath, WatchedRead& watch)
{
    ReadOutcome outcome;
    std::vector<unsigned char> buffer(0x500000);
    outcome.count = win::ReadFile(windowsPath, buffer, watch, outcome.found, outcome.error);
    if (outcome.count)
        outcome.bytes.assign(reinterpret_cast<const char*>(buffer.data()), *outcome.count);
    return outcome;
}

std::string MarkedContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>('a' + (i * 7) % 26);
    return content.replace(100, 12, "HEURISTIC-MK");
}

// A save that lands in the file while it is read (another program overwrites its first KiB
// with zeros, the same file at the same size) would leave bytes of two states in the buffer:
// the file is read again, and the read gives the saved state, whole, in the blocks handed over.
TEST(WinReadFile, AFileSavedDuringItsReadIsReadAgain)
{
    TempDrives drives("C");
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{0x500000} - 1}) {
        SCOPED_TRACE(size);
        const std::string host = drives.MakeFile('C', "saved.bin", MarkedContent(size));
        WatchedRead watch;
        watch.duringPass = [&](int pass) {
            if (pass == 1) {
                ASSERT_TRUE(OverwriteHostFile(host, 0, std::string(1024, '\0')));
            }
        };
        const ReadOutcome outcome = ReadWatched("C:\\saved.bin", watch);
        ASSERT_EQ(outcome.count, size) << outcome.error.message();
        EXPECT_EQ(watch.passes, 2);
        // Whole files are compared as booleans: a failure would print megabytes.
        EXPECT_TRUE(outcome.bytes == std::string(1024, '\0') + MarkedContent(size).substr(1024));
        EXPECT_TRUE(watch.landed == outcome.bytes);
        EXPECT_TRUE(outcome.found.Settled);
        EXPECT_EQ(outcome.found.Identity, win::RegularFileIdentity("C:\\saved.bin"));
    }
}

// A file written during every pass is read a few times only; its last bytes are kept, and the
// read says that they may mix states. A file left alone is read once.
TEST(WinReadFile, AFileThatKeepsChangingIsReadAFewTimesAndNotSettled)
{
    TempDrives drives("C");
    const std::string host = drives.MakeFile('C', "busy.log", MarkedContent(300000));
    WatchedRead watch;
    watch.duringPass = [&](int pass) { ASSERT_TRUE(OverwriteHostFile(host, 0, "pass " + std::to_string(pass))); };
    ReadOutcome outcome = ReadWatched("C:\\busy.log", watch);
    ASSERT_TRUE(outcome.count) << outcome.error.message();
    EXPECT_EQ(watch.passes, win::ReadPasses);
    EXPECT_FALSE(outcome.found.Settled);
    EXPECT_TRUE(outcome.found.Valid());
    EXPECT_EQ(outcome.bytes.substr(0, 6), "pass " + std::to_string(win::ReadPasses - 1));
    EXPECT_TRUE(watch.landed == outcome.bytes);

    WatchedRead still;
    outcome = ReadWatched("C:\\busy.log", still);
    EXPECT_EQ(still.passes, 1);
    EXPECT_TRUE(outcome.found.Settled);
}

// A file under a write lease (a file server's, for a client's lock) cannot be opened until its
// holder lets go; the open asks it to. A holder that lets go at once is waited for and the file
// read; one that never does costs pauses of at most two seconds in all, then the file is
// unreadable as before.
TEST(WinReadFile, AFileUnderALeaseIsReadOnceItsHolderLetsGo)
{
    TempDrives drives("C");
    const std::string content = MarkedContent(5000);
    const std::string host = drives.MakeFile('C', "served.doc", content);
    {
        LeaseHolder holder(host, LeaseHolder::OnBreak::LetGo);
        ASSERT_TRUE(holder.Holding()) << holder.Failure();
        WatchedRead watch;
        const ReadOutcome outcome = ReadWatched("C:\\served.doc", watch);
        EXPECT_TRUE(holder.AskedToLetGo());
        ASSERT_TRUE(outcome.count) << outcome.error.message();
        EXPECT_EQ(outcome.bytes, content);
        EXPECT_FALSE(watch.pauses.empty()) << "the first open met the lease";
    }
    {
        LeaseHolder holder(host, LeaseHolder::OnBreak::Hold);
        ASSERT_TRUE(holder.Holding()) << holder.Failure();
        WatchedRead watch;
        watch.sleeps = false;
        const ReadOutcome outcome = ReadWatched("C:\\served.doc", watch);
        EXPECT_TRUE(holder.AskedToLetGo());
        EXPECT_FALSE(outcome.count);
        EXPECT_EQ(outcome.error, std::errc::operation_would_block);
        EXPECT_FALSE(outcome.found.Valid());
        std::chrono::milliseconds waited{0};
        for (const auto pause : watch.pauses) {
            EXPECT_GT(pause.count(), 0);
            EXPECT_LE(pause, std::chrono::milliseconds(100));
            waited += pause;
        }
        EXPECT_EQ(waited, win::LeaseWaitLimit);
    }
    // FIFOs are still never opened, lease or none.
    ASSERT_EQ(::mkfifo(drives.Host('C', "pipe").c_str(), 0644), 0);
    WatchedRead watch;
    bool read = true;
    EXPECT_TRUE(FinishesWithoutBlockingOnFifo(drives.Host('C', "pipe"),
                                              [&] { read = ReadWatched("C:\\pipe", watch).count.has_value(); }));
    EXPECT_FALSE(read);
    EXPECT_TRUE(watch.pauses.empty());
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
