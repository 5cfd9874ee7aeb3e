// The completion-port change notification of the win layer, on both backends.

#include "components/Md5.h"
#include "platform/win/ChangeNotify.h"
#include "platform/win/ChangeNotifyTesting.h"
#include "platform/win/CatchUpWalk.h"
#include "platform/win/ChangeQueue.h"
#include "platform/win/FolderWalk.h"
#include "platform/win/Win.h"
#include "tests/support/ChangeBackends.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/PrivateFileSystem.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t AllChanges = 0x17F;
// The mask of doxu's watchers: last write, last access and creation.
constexpr std::uint32_t MonitorMask =
    win::FILE_NOTIFY_CHANGE_LAST_WRITE | win::FILE_NOTIFY_CHANGE_LAST_ACCESS | win::FILE_NOTIFY_CHANGE_CREATION;
constexpr std::uintptr_t Key = 0x5157;

struct Record {
    std::uint32_t action;
    std::string name;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "{" << r.action << ", \"" << r.name << "\"}";
}

// The records of one completion; the layout rules are checked on the way.
std::vector<Record> ParseRecords(const unsigned char* buffer, std::uint32_t bytes)
{
    std::vector<Record> records;
    std::size_t offset = 0;
    while (bytes > 0) {
        EXPECT_EQ(offset % 4, 0u) << "record not on a 4-byte boundary";
        if (offset + win::FileNameOffset > bytes) {
            ADD_FAILURE() << "record header beyond the byte count";
            break;
        }
        win::FILE_NOTIFY_INFORMATION info;
        std::memcpy(&info, buffer + offset, sizeof info);
        EXPECT_EQ(info.FileNameLength % 2, 0u);
        if (offset + win::FileNameOffset + info.FileNameLength > bytes) {
            ADD_FAILURE() << "name beyond the byte count";
            break;
        }
        std::u16string name(info.FileNameLength / 2, u'\0');
        std::memcpy(name.data(), buffer + offset + win::FileNameOffset, info.FileNameLength);
        records.push_back({info.Action, win::WideToAnsi(name)});
        if (info.NextEntryOffset == 0) {
            EXPECT_EQ(offset + win::FileNameOffset + info.FileNameLength, bytes) << "bytes after the last record";
            break;
        }
        EXPECT_GE(info.NextEntryOffset, win::FileNameOffset + info.FileNameLength);
        offset += info.NextEntryOffset;
    }
    return records;
}

struct Completion {
    bool ok = false;
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    win::OVERLAPPED* overlapped = nullptr;
    std::error_code error;
    std::vector<Record> records;
};

// One folder watched the way the watcher component does it: a handle, its port, one buffer
// and one pending read at a time.
class Watch {
public:
    Watch(const std::string& windowsPath, bool subtree, std::uint32_t filter, std::uint32_t length = 4097)
        : subtree_(subtree), filter_(filter), length_(length), buffer_(std::max<std::size_t>(length, 8192))
    {
        std::error_code error;
        directory_ = win::OpenDirectoryForChanges(windowsPath, error);
        EXPECT_TRUE(directory_.Valid()) << error.message();
        port_ = win::CreateIoCompletionPort(directory_, Key, error);
        EXPECT_TRUE(port_.Valid()) << error.message();
        EXPECT_TRUE(Read()) << "first read";
    }

    // The watch ends before its buffer goes: a pending read may still be filling it.
    ~Watch() { directory_.Close(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool Read()
    {
        std::fill(buffer_.begin(), buffer_.end(), 0xEE);
        std::error_code error;
        const bool ok = win::ReadDirectoryChangesW(directory_, buffer_.data(), length_, subtree_, filter_, nullptr,
                                                   &overlapped_, error);
        EXPECT_TRUE(ok) << error.message();
        return ok;
    }

    // The next completion within timeout; the next read is issued unless reissue is false.
    // Records are parsed (and their layout checked) unless parse is false.
    std::optional<Completion> Next(std::chrono::milliseconds timeout, bool reissue = true, bool parse = true)
    {
        Completion c;
        c.ok = win::GetQueuedCompletionStatus(port_, c.bytes, c.key, c.overlapped,
                                              static_cast<std::uint32_t>(timeout.count()), c.error);
        if (c.overlapped == nullptr)
            return std::nullopt;
        EXPECT_EQ(c.overlapped, &overlapped_);
        EXPECT_EQ(c.key, Key);
        EXPECT_LE(c.bytes, length_);
        if (c.ok && parse)
            c.records = ParseRecords(buffer_.data(), c.bytes);
        if (c.bytes == 0)
            ++lost_;
        if (c.error == std::errc::no_buffer_space)
            ++changesLost_;
        // A failed read is a completion too; only a closed handle serves no more.
        if (reissue && c.error != std::errc::operation_canceled)
            Read();
        return c;
    }

    // Every record until done(records so far) holds or the deadline passes.
    std::vector<Record> CollectUntil(const std::function<bool(const std::vector<Record>&)>& done,
                                     std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = Clock::now() + timeout;
        while (!done(records_) && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (auto c = Next(std::max(left, 1ms)))
                records_.insert(records_.end(), c->records.begin(), c->records.end());
        }
        return records_;
    }

    // Records until the watch of windowsRoot has no walk left to do.
    std::vector<Record> CollectUntilIdle(const std::string& windowsRoot, std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = Clock::now() + timeout;
        while (!win::WaitUntilChangeWatchSetUp(windowsRoot, 0ms) && Clock::now() < deadline) {
            if (auto c = Next(50ms))
                records_.insert(records_.end(), c->records.begin(), c->records.end());
        }
        return records_;
    }

    // Records until one with this action and name has come.
    std::vector<Record> CollectUntilSeen(std::uint32_t action, const std::string& name,
                                         std::chrono::milliseconds timeout = 10s)
    {
        const auto seen = [&](const std::vector<Record>& r) {
            return std::find(r.begin(), r.end(), Record{action, name}) != r.end();
        };
        return CollectUntil(seen, timeout);
    }

    win::DirectoryHandle& Directory() { return directory_; }
    win::CompletionPort& Port() { return port_; }
    win::OVERLAPPED& Overlapped() { return overlapped_; }
    const unsigned char* Buffer() const { return buffer_.data(); }
    int Lost() const { return lost_; }
    // Reads that said changes were lost (ENOBUFS).
    int ChangesLost() const { return changesLost_; }

private:
    bool subtree_;
    std::uint32_t filter_;
    std::uint32_t length_;
    win::DirectoryHandle directory_;
    win::CompletionPort port_;
    win::OVERLAPPED overlapped_{};
    std::vector<unsigned char> buffer_; // from the heap, so aligned for any record
    std::vector<Record> records_;
    int lost_ = 0;
    int changesLost_ = 0;
};

bool Contains(const std::vector<Record>& records, const Record& r)
{
    return std::find(records.begin(), records.end(), r) != records.end();
}

// Position of the first record equal to r at or after from; npos when none.
std::size_t Find(const std::vector<Record>& records, const Record& r, std::size_t from = 0)
{
    const auto it = std::find(records.begin() + static_cast<std::ptrdiff_t>(std::min(from, records.size())),
                              records.end(), r);
    return it == records.end() ? std::string::npos : static_cast<std::size_t>(it - records.begin());
}

void WriteFile(const std::string& path, const std::string& content, bool append = false)
{
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << content;
}

// Returns once the file's change time lies that far in the past, so that no walk for files
// changed since the watch began (less its margin for the clock's granularity) takes it.
void OlderThan(const std::string& path, std::chrono::milliseconds age)
{
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_ctim.tv_nsec));
    while (std::chrono::system_clock::now() < changed + age)
        std::this_thread::sleep_for(10ms);
}

// While it lives, the watches read no events, as when the process gets no processor time.
struct HoldReading {
    HoldReading() { win::HoldChangeReading(true); }
    ~HoldReading() { win::HoldChangeReading(false); }
    HoldReading(const HoldReading&) = delete;
    HoldReading& operator=(const HoldReading&) = delete;
};

// New files in folder, each a write: with the queue of a watch made to keep 64 KiB, more
// changes than it holds, so that changes are lost once the watch reads them.
void Burst(const std::string& folder, int files = 2000)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i)
        WriteFile(folder + "/burst" + std::to_string(i), "b");
}

constexpr std::size_t SmallQueue = std::size_t{64} << 10;

// The names among names that the records report as modified.
std::set<std::string> ModifiedAmong(const std::vector<Record>& records, const std::set<std::string>& names)
{
    std::set<std::string> seen;
    for (const Record& r : records) {
        if (r.action == win::FILE_ACTION_MODIFIED && names.count(r.name))
            seen.insert(r.name);
    }
    return seen;
}

// Records until every name of expected has come as modified.
std::set<std::string> CollectModified(Watch& watch, const std::set<std::string>& expected,
                                      std::chrono::milliseconds timeout = 60s)
{
    const auto all = [&](const std::vector<Record>& r) { return ModifiedAmong(r, expected) == expected; };
    return ModifiedAmong(watch.CollectUntil(all, timeout), expected);
}

class ChangeNotify : public testing::TestWithParam<win::ChangeBackend> {
protected:
    void SetUp() override
    {
        if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
            GTEST_SKIP() << *reason;
    }
    void TearDown() override { win::SetChangeBackend(win::ChangeBackend::Automatic); }

    std::string Host(std::string_view relative = "") const { return drives_.Host('C', relative); }
    std::string Root() const { return drives_.Windows('C'); }

    TempDrives drives_{"C"};
};

TEST_P(ChangeNotify, UsesTheBackendAskedFor)
{
    Watch watch(Root(), false, AllChanges);
    EXPECT_EQ(watch.Directory().Backend(), GetParam());
}

// Names come relative to the watched folder with "\" separators, in the order the changes
// were made, and each rename gives its old name then its new name.
TEST_P(ChangeNotify, ReportsEachKindOfChangeInOrder)
{
    drives_.MakeFolder('C', "sub");
    Watch watch(Root(), true, AllChanges);
    WriteFile(Host("a.txt"), "one");
    std::filesystem::rename(Host("a.txt"), Host("b.txt"));
    std::filesystem::create_directory(Host("sub/deeper"));
    WriteFile(Host("sub/deeper/c.txt"), "two");
    std::filesystem::remove(Host("b.txt"));
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_REMOVED, "b.txt");

    const std::vector<Record> expected = {
        {win::FILE_ACTION_ADDED, "a.txt"},
        {win::FILE_ACTION_MODIFIED, "a.txt"},
        {win::FILE_ACTION_RENAMED_OLD_NAME, "a.txt"},
        {win::FILE_ACTION_RENAMED_NEW_NAME, "b.txt"},
        {win::FILE_ACTION_ADDED, "sub\\deeper"},
        {win::FILE_ACTION_ADDED, "sub\\deeper\\c.txt"},
        {win::FILE_ACTION_MODIFIED, "sub\\deeper\\c.txt"},
        {win::FILE_ACTION_REMOVED, "b.txt"},
    };
    std::size_t at = 0;
    for (const Record& r : expected) {
        SCOPED_TRACE(testing::Message() << r);
        const std::size_t found = Find(records, r, at);
        ASSERT_NE(found, std::string::npos) << testing::PrintToString(records);
        at = found + 1;
    }
}

// Each filter bit lets through the changes it stands for and no others. The sentinel, a
// change every case reports, comes last: once it is seen, everything before it has come.
TEST_P(ChangeNotify, FilterSelectsTheKindsOfChange)
{
    struct Case {
        const char* what;
        std::uint32_t filter;
        bool added, written, attributes;
    };
    const Case cases[] = {
        {"file names", win::FILE_NOTIFY_CHANGE_FILE_NAME, true, false, false},
        {"folder names", win::FILE_NOTIFY_CHANGE_DIR_NAME, false, false, false},
        {"last write", win::FILE_NOTIFY_CHANGE_LAST_WRITE, false, true, false},
        {"size", win::FILE_NOTIFY_CHANGE_SIZE, false, true, false},
        {"attributes", win::FILE_NOTIFY_CHANGE_ATTRIBUTES, false, false, true},
        {"security", win::FILE_NOTIFY_CHANGE_SECURITY, false, false, true},
        {"last access", win::FILE_NOTIFY_CHANGE_LAST_ACCESS, false, false, true},
        {"creation", win::FILE_NOTIFY_CHANGE_CREATION, false, false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = "round" + std::to_string(round++);
        drives_.MakeFolder('C', sub);
        drives_.MakeFile('C', sub + "/sentinel", "x");
        drives_.MakeFile('C', sub + "/attr", "x");
        Watch watch(drives_.Windows('C', sub), false, c.filter | win::FILE_NOTIFY_CHANGE_DIR_NAME);
        WriteFile(Host(sub + "/new"), "content");
        ::chmod(Host(sub + "/attr").c_str(), 0600);
        std::filesystem::create_directory(Host(sub + "/sentinel.d"));
        const auto records = watch.CollectUntilSeen(win::FILE_ACTION_ADDED, "sentinel.d");
        ASSERT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, "sentinel.d"}));
        EXPECT_EQ(Contains(records, {win::FILE_ACTION_ADDED, "new"}), c.added);
        EXPECT_EQ(Contains(records, {win::FILE_ACTION_MODIFIED, "new"}), c.written);
        EXPECT_EQ(Contains(records, {win::FILE_ACTION_MODIFIED, "attr"}), c.attributes);
    }
}

TEST_P(ChangeNotify, WithoutSubtreeOnlyTheFolderItselfIsWatched)
{
    drives_.MakeFolder('C', "sub");
    drives_.MakeFile('C', "sub/inner.txt", "x");
    Watch watch(Root(), false, AllChanges);
    WriteFile(Host("sub/inner.txt"), "changed");
    WriteFile(Host("sub/made.txt"), "new");
    WriteFile(Host("top.txt"), "top");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "top.txt");
    ASSERT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "top.txt"}));
    for (const Record& r : records)
        EXPECT_EQ(r.name.find("sub\\"), std::string::npos) << r;
}

// Changes in a sibling of the watched folder, on the same file system, are not reported.
TEST_P(ChangeNotify, ChangesOutsideTheFolderAreDropped)
{
    drives_.MakeFolder('C', "watched");
    drives_.MakeFolder('C', "other/deep");
    Watch watch(drives_.Windows('C', "watched"), true, AllChanges);
    WriteFile(Host("other/x.txt"), "x");
    WriteFile(Host("other/deep/y.txt"), "y");
    WriteFile(Host("watched/sentinel"), "s");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel");
    for (const Record& r : records)
        EXPECT_TRUE(r.name == "sentinel") << r;
}

// The monitor reads, maps and hashes the files it is told about; none of that may come back
// to it as a change, whatever the filter asks for.
TEST_P(ChangeNotify, ReadingMappingAndHashingRaiseNoChange)
{
    drives_.MakeFile('C', "dir/data.bin", std::string(100000, 'd'));
    drives_.MakeFile('C', "other.txt", "o");
    Watch watch(Root(), true, AllChanges);

    std::error_code error;
    win::File file = win::File::OpenRead(drives_.Windows('C', "dir/data.bin"), error);
    ASSERT_TRUE(file.Valid()) << error.message();
    std::vector<char> bytes(4096);
    while (file.Read(bytes.data(), bytes.size(), error) > 0) {
    }
    {
        win::MappedView view = win::MappedView::Map(file, 100000, error);
        ASSERT_TRUE(view.Valid()) << error.message();
        unsigned sum = 0;
        for (std::size_t i = 0; i < view.Size(); ++i)
            sum += view.Data()[i];
        EXPECT_EQ(sum, 100000u * 'd');
    }
    file = win::File();
    EXPECT_EQ(FileDigestText(drives_.Windows('C', "dir/data.bin")).size(), 32u);
    std::ifstream(Host("other.txt")).get();

    ::chmod(Host("other.txt").c_str(), 0600);
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "other.txt");
    EXPECT_EQ(records, (std::vector<Record>{{win::FILE_ACTION_MODIFIED, "other.txt"}}));
}

// A folder made (with content) after the watch started is watched too; what was put into it
// before its watch existed is reported as well.
TEST_P(ChangeNotify, NewFoldersAreWatchedWithWhatTheyAlreadyHold)
{
    Watch watch(Root(), true, AllChanges);
    std::filesystem::create_directories(Host("n1/n2"));
    WriteFile(Host("n1/n2/early.txt"), "early");
    auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "n1\\n2\\early.txt");
    ASSERT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "n1\\n2\\early.txt"}));
    WriteFile(Host("n1/n2/late.txt"), "late");
    records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "n1\\n2\\late.txt");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, "n1\\n2\\late.txt"}));
}

TEST_P(ChangeNotify, ARenamedFolderReportsItsNewNameForChangesBelowIt)
{
    drives_.MakeFile('C', "old/inner/f.txt", "x");
    Watch watch(Root(), true, AllChanges);
    std::filesystem::rename(Host("old"), Host("new"));
    WriteFile(Host("new/inner/f.txt"), "changed");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "new\\inner\\f.txt");
    ASSERT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "new\\inner\\f.txt"}));
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_RENAMED_OLD_NAME, "old"}));
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_RENAMED_NEW_NAME, "new"}));
    for (const Record& r : records)
        EXPECT_NE(r.name.rfind("old\\", 0), 0u) << r;
}

TEST_P(ChangeNotify, AFolderMovedOutOfTheTreeIsNoLongerWatched)
{
    drives_.MakeFile('C', "watched/leaving/f.txt", "x");
    drives_.MakeFolder('C', "outside");
    Watch watch(drives_.Windows('C', "watched"), true, AllChanges);
    std::filesystem::rename(Host("watched/leaving"), Host("outside/leaving"));
    WriteFile(Host("outside/leaving/f.txt"), "changed");
    WriteFile(Host("watched/sentinel"), "s");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_REMOVED, "leaving"}));
    for (const Record& r : records)
        EXPECT_EQ(r.name.find("f.txt"), std::string::npos) << r;
}

TEST_P(ChangeNotify, AFolderMovedIntoTheTreeIsWatched)
{
    drives_.MakeFile('C', "outside/arriving/f.txt", "x");
    drives_.MakeFolder('C', "watched");
    Watch watch(drives_.Windows('C', "watched"), true, AllChanges);
    std::filesystem::rename(Host("outside/arriving"), Host("watched/arriving"));
    WriteFile(Host("watched/arriving/f.txt"), "changed");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "arriving\\f.txt");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, "arriving"}));
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "arriving\\f.txt"}));
}

// Under a last-write mask a name that gets its content by a rename is modified: a regular
// file renamed within the tree, moved in or renamed over another, and every regular file below
// a folder moved in. The records are the same on both backends, under the monitor's mask and
// under a mask of every change.
TEST_P(ChangeNotify, ARenameThatBringsContentToANameIsAModification)
{
    using win::FILE_ACTION_ADDED, win::FILE_ACTION_MODIFIED, win::FILE_ACTION_REMOVED;
    constexpr std::uint32_t Old = win::FILE_ACTION_RENAMED_OLD_NAME;
    constexpr std::uint32_t New = win::FILE_ACTION_RENAMED_NEW_NAME;
    namespace fs = std::filesystem;
    // Each case has a watched folder "in" and a folder "out" beside it on the same file system.
    struct Case {
        const char* what;
        std::function<void(const fs::path& in, const fs::path& out)> arrange, act;
        std::vector<Record> underMonitorMask, underEveryChange;
    };
    const auto make = [](const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        WriteFile(path.string(), content);
    };
    const Case cases[] = {
        {"a file renamed within the folder",
         [&](const fs::path& in, const fs::path&) { make(in / "draft.tmp", "text"); },
         [](const fs::path& in, const fs::path&) { fs::rename(in / "draft.tmp", in / "saved.txt"); },
         {{FILE_ACTION_MODIFIED, "saved.txt"}},
         {{Old, "draft.tmp"}, {New, "saved.txt"}, {FILE_ACTION_MODIFIED, "saved.txt"}}},
        {"a file renamed into a folder below",
         [&](const fs::path& in, const fs::path&) {
             make(in / "draft.tmp", "text");
             fs::create_directory(in / "sub");
         },
         [](const fs::path& in, const fs::path&) { fs::rename(in / "draft.tmp", in / "sub" / "saved.txt"); },
         {{FILE_ACTION_MODIFIED, "sub\\saved.txt"}},
         {{Old, "draft.tmp"}, {New, "sub\\saved.txt"}, {FILE_ACTION_MODIFIED, "sub\\saved.txt"}}},
        {"a file moved in", [&](const fs::path&, const fs::path& out) { make(out / "download.bin", "bytes"); },
         [](const fs::path& in, const fs::path& out) { fs::rename(out / "download.bin", in / "download.bin"); },
         {{FILE_ACTION_MODIFIED, "download.bin"}},
         {{FILE_ACTION_ADDED, "download.bin"}, {FILE_ACTION_MODIFIED, "download.bin"}}},
        {"a file renamed over an existing name",
         [&](const fs::path& in, const fs::path&) {
             make(in / "report.doc", "old");
             make(in / "report.tmp", "new");
         },
         [](const fs::path& in, const fs::path&) { fs::rename(in / "report.tmp", in / "report.doc"); },
         {{FILE_ACTION_MODIFIED, "report.doc"}},
         {{Old, "report.tmp"}, {New, "report.doc"}, {FILE_ACTION_MODIFIED, "report.doc"}}},
        {"a folder moved in",
         [&](const fs::path&, const fs::path& out) {
             make(out / "pack" / "a.bin", "a");
             make(out / "pack" / "deep" / "b.bin", "b");
             make(out / "pack" / "empty.bin", "");
         },
         [](const fs::path& in, const fs::path& out) { fs::rename(out / "pack", in / "pack"); },
         {{FILE_ACTION_MODIFIED, "pack\\a.bin"},
          {FILE_ACTION_MODIFIED, "pack\\deep\\b.bin"},
          {FILE_ACTION_MODIFIED, "pack\\empty.bin"}},
         {{FILE_ACTION_ADDED, "pack"},
          {FILE_ACTION_ADDED, "pack\\a.bin"},
          {FILE_ACTION_ADDED, "pack\\deep"},
          {FILE_ACTION_ADDED, "pack\\deep\\b.bin"},
          {FILE_ACTION_ADDED, "pack\\empty.bin"},
          {FILE_ACTION_MODIFIED, "pack\\a.bin"},
          {FILE_ACTION_MODIFIED, "pack\\deep\\b.bin"},
          {FILE_ACTION_MODIFIED, "pack\\empty.bin"}}},
        {"a symbolic link moved in has no content of its own",
         [](const fs::path&, const fs::path& out) {
             fs::create_directories(out);
             fs::create_symlink("/etc/hostname", out / "link");
         },
         [](const fs::path& in, const fs::path& out) { fs::rename(out / "link", in / "link"); },
         {},
         {{FILE_ACTION_ADDED, "link"}}},
        {"a folder renamed within the folder keeps its files as they were",
         [&](const fs::path& in, const fs::path&) { make(in / "old" / "f.txt", "x"); },
         [](const fs::path& in, const fs::path&) { fs::rename(in / "old", in / "new"); },
         {},
         {{Old, "old"}, {New, "new"}}},
        {"a file moved out", [&](const fs::path& in, const fs::path&) { make(in / "leaving.txt", "x"); },
         [](const fs::path& in, const fs::path& out) {
             fs::create_directories(out);
             fs::rename(in / "leaving.txt", out / "leaving.txt");
         },
         {},
         {{FILE_ACTION_REMOVED, "leaving.txt"}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const std::uint32_t filter : {MonitorMask, AllChanges}) {
            SCOPED_TRACE(testing::Message() << c.what
                                            << (filter == MonitorMask ? ", monitor's mask" : ", every change"));
            const std::string name = "round" + std::to_string(round++);
            const fs::path in = Host(name + "/in");
            const fs::path out = Host(name + "/out");
            fs::create_directories(in);
            c.arrange(in, out);
            Watch watch(drives_.Windows('C', name + "/in"), true, filter);
            c.act(in, out);
            WriteFile((in / "sentinel").string(), "s");
            auto records = watch.CollectUntilSeen(FILE_ACTION_MODIFIED, "sentinel");
            ASSERT_TRUE(Contains(records, {FILE_ACTION_MODIFIED, "sentinel"}));
            std::erase_if(records, [](const Record& r) { return r.name == "sentinel"; });
            std::vector<Record> expected = filter == MonitorMask ? c.underMonitorMask : c.underEveryChange;
            const auto order = [](const Record& a, const Record& b) {
                return std::tie(a.name, a.action) < std::tie(b.name, b.action);
            };
            std::sort(records.begin(), records.end(), order);
            std::sort(expected.begin(), expected.end(), order);
            EXPECT_EQ(records, expected);
        }
    }
}

// The changes of folders outside the tree are dropped, and go on being dropped when such a
// folder is renamed outside or when the watched folder itself moves; once a folder comes
// into the tree, what it holds is reported and so is every later change in it.
TEST_P(ChangeNotify, FoldersOutsideAreDroppedUntilTheyComeIn)
{
    using win::FILE_ACTION_MODIFIED;
    namespace fs = std::filesystem;
    drives_.MakeFolder('C', "area/watched");
    drives_.MakeFile('C', "area/outside/deep/old.txt", "x");
    Watch watch(drives_.Windows('C', "area/watched"), true, MonitorMask);
    std::size_t seen = 0;
    int sentinels = 0;
    // The records since the last phase, up to its sentinel (a write in the watched folder).
    const auto phase = [&](const std::string& watched) {
        const std::string sentinel = "sentinel" + std::to_string(++sentinels);
        WriteFile(Host(watched + "/" + sentinel), "s");
        const auto all = watch.CollectUntilSeen(FILE_ACTION_MODIFIED, sentinel);
        std::vector<Record> records(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        EXPECT_TRUE(Contains(records, {FILE_ACTION_MODIFIED, sentinel}));
        std::erase_if(records, [](const Record& r) { return r.name.rfind("sentinel", 0) == 0; });
        // A write is reported once or twice (its write and its close), as the reads take them.
        std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.name < b.name; });
        records.erase(std::unique(records.begin(), records.end()), records.end());
        return records;
    };
    const auto modified = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        std::vector<Record> records;
        for (const std::string& name : names)
            records.push_back({FILE_ACTION_MODIFIED, name});
        return records;
    };

    // Seen outside, and so dropped from then on.
    WriteFile(Host("area/outside/first.txt"), "1");
    WriteFile(Host("area/outside/deep/second.txt"), "2");
    EXPECT_EQ(phase("area/watched"), modified({}));
    WriteFile(Host("area/outside/first.txt"), "1 again");
    EXPECT_EQ(phase("area/watched"), modified({}));

    fs::rename(Host("area/outside"), Host("area/elsewhere"));
    WriteFile(Host("area/elsewhere/third.txt"), "3");
    WriteFile(Host("area/elsewhere/deep/fourth.txt"), "4");
    EXPECT_EQ(phase("area/watched"), modified({})) << "renamed outside, still outside";

    fs::rename(Host("area/watched"), Host("area/moved"));
    WriteFile(Host("area/elsewhere/fifth.txt"), "5");
    drives_.MakeFile('C', "area/moved/made/after.txt", "a");
    EXPECT_EQ(phase("area/moved"), modified({"made\\after.txt"})) << "the watched folder moved";

    fs::rename(Host("area/elsewhere"), Host("area/moved/came"));
    EXPECT_EQ(phase("area/moved"), modified({"came\\first.txt", "came\\third.txt", "came\\fifth.txt",
                                             "came\\deep\\old.txt", "came\\deep\\second.txt",
                                             "came\\deep\\fourth.txt"}))
        << "a folder moved in brings its files";
    WriteFile(Host("area/moved/came/sixth.txt"), "6");
    WriteFile(Host("area/moved/came/deep/seventh.txt"), "7");
    EXPECT_EQ(phase("area/moved"), modified({"came\\sixth.txt", "came\\deep\\seventh.txt"}))
        << "changes in a folder that came in";
}

// A folder moved in with more folders than are walked at once: the rest is walked between
// reads of events, and every file below it is reported.
TEST_P(ChangeNotify, EveryFileOfALargeFolderMovedInIsReported)
{
    namespace fs = std::filesystem;
    constexpr int Folders = 1500;
    drives_.MakeFolder('C', "watched");
    for (int i = 0; i < Folders; ++i)
        drives_.MakeFile('C', "outside/big/sub" + std::to_string(i) + "/file.bin", "x");
    Watch watch(drives_.Windows('C', "watched"), true, MonitorMask);
    fs::rename(Host("outside/big"), Host("watched/big"));
    std::set<std::string> expected;
    for (int i = 0; i < Folders; ++i)
        expected.insert("big\\sub" + std::to_string(i) + "\\file.bin");
    const auto records = watch.CollectUntil(
        [&](const std::vector<Record>& r) {
            std::set<std::string> seen;
            for (const Record& record : r) {
                if (record.action == win::FILE_ACTION_MODIFIED)
                    seen.insert(record.name);
            }
            return seen == expected;
        },
        60s);
    std::set<std::string> seen;
    for (const Record& record : records)
        seen.insert(record.name);
    EXPECT_EQ(seen, expected);
}

// A chain of folders below host (names[0] in host, names[1] in that, ...), made and removed
// one folder at a time through descriptors, since its whole path may be longer than PATH_MAX.
class FolderChain {
public:
    FolderChain(std::string host, std::vector<std::string> names) : host_(std::move(host)), names_(std::move(names)) {}
    ~FolderChain() { Remove(); }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // Makes the folders, calling between(k) after folder k; the bottom folder, open.
    int Make(const std::function<void(std::size_t)>& between = {})
    {
        int fd = ::open(host_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t k = 0; k < names_.size() && fd >= 0; ++k) {
            ::mkdirat(fd, names_[k].c_str(), 0755);
            const int next = ::openat(fd, names_[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
            if (between)
                between(k);
        }
        bottom_ = fd;
        return fd;
    }
    // Writes a new file in the bottom folder.
    void WriteAtBottom(const std::string& name, const std::string& content) const
    {
        const int fd = ::openat(bottom_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    // The name of an entry of the bottom folder as a record gives it, below host.
    std::string RecordName(const std::string& entry) const
    {
        std::string name;
        for (const std::string& part : names_)
            name += part + "\\";
        return name + entry;
    }
    // The chain is somewhere else now (it was moved with its first folder).
    void MovedTo(std::string host) { host_ = std::move(host); }

private:
    void Remove()
    {
        if (bottom_ < 0)
            return;
        int fd = bottom_;
        bottom_ = -1;
        for (std::size_t k = names_.size(); k-- > 0 && fd >= 0;) {
            // The files of the folder, then the folder itself from its parent.
            if (DIR* dir = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
                std::vector<std::string> files;
                while (const dirent* entry = ::readdir(dir)) {
                    if (entry->d_type != DT_DIR)
                        files.emplace_back(entry->d_name);
                }
                ::closedir(dir);
                for (const std::string& file : files)
                    ::unlinkat(fd, file.c_str(), 0);
            }
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            if (fd >= 0)
                ::unlinkat(fd, names_[k].c_str(), AT_REMOVEDIR);
        }
        if (fd >= 0)
            ::close(fd);
    }

    std::string host_;
    std::vector<std::string> names_;
    int bottom_ = -1;
};

// A change in a folder whose path is longer than PATH_MAX reaches the records with its whole
// name below the watched folder, whether the folders were there before the watch, came one by
// one while it ran, or came in one move.
TEST_P(ChangeNotify, ChangesDeeperThanPathMaxKeepTheirWholeName)
{
    namespace fs = std::filesystem;
    enum class When { Before, While, MovedIn };
    struct Case {
        const char* what;
        std::size_t depth;
        std::size_t nameLength;
        When when;
    };
    const Case cases[] = {
        {"3,000 folders deep, made before the watch", 3000, 1, When::Before},
        {"17 folders of 250-byte names, made before the watch", 17, 250, When::Before},
        {"3,000 folders deep, made while watched", 3000, 1, When::While},
        {"17 folders of 250-byte names, made while watched", 17, 250, When::While},
        {"17 folders of 250-byte names, moved in", 17, 250, When::MovedIn},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "deep" + std::to_string(round++);
        const fs::path watched = Host(name + "/watched");
        const fs::path outside = Host(name + "/outside");
        fs::create_directories(watched);
        fs::create_directories(outside);
        std::vector<std::string> names;
        for (std::size_t k = 0; k < c.depth; ++k)
            names.push_back(std::string(c.nameLength - std::to_string(k % 10).size(), 'n') + std::to_string(k % 10));
        ASSERT_GT(c.depth * (c.nameLength + 1), std::size_t{PATH_MAX});
        FolderChain chain(c.when == When::MovedIn ? outside.string() : watched.string(), names);
        std::optional<Watch> watch;
        if (c.when != When::Before)
            watch.emplace(drives_.Windows('C', name + "/watched"), true, MonitorMask, 65536);
        ASSERT_GE(chain.Make(), 0);
        if (c.when == When::Before)
            watch.emplace(drives_.Windows('C', name + "/watched"), true, MonitorMask, 65536);
        if (c.when == When::MovedIn) {
            fs::rename(outside / names[0], watched / names[0]);
            chain.MovedTo(watched.string());
        }
        chain.WriteAtBottom("deep.txt", "at the bottom");
        const auto records = watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, chain.RecordName("deep.txt"), 60s);
        EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, chain.RecordName("deep.txt")}))
            << records.size() << " records, none with the whole name";
        // The watch goes on reporting.
        WriteFile((watched / "after.txt").string(), "a");
        EXPECT_TRUE(Contains(watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "after.txt"),
                             {win::FILE_ACTION_MODIFIED, "after.txt"}));
    }
}

// Writes that pile up while no read is pending are one modification; the records of a
// completion never repeat a modification of the same file back to back.
TEST_P(ChangeNotify, ABurstOfWritesToOneFileIsCoalesced)
{
    drives_.MakeFile('C', "busy.log", "");
    Watch watch(Root(), false, win::FILE_NOTIFY_CHANGE_LAST_WRITE | win::FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(Root(), 60s));
    WriteFile(Host("first"), "1");
    auto first = watch.Next(60s, false);
    ASSERT_TRUE(first);
    {
        std::ofstream out(Host("busy.log"), std::ios::binary | std::ios::app);
        for (int i = 0; i < 500; ++i)
            out << "line " << i << "\n" << std::flush;
    }
    WriteFile(Host("last"), "1");
    watch.Read();
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_ADDED, "last");
    const auto count = std::count(records.begin(), records.end(), Record{win::FILE_ACTION_MODIFIED, "busy.log"});
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 5) << "500 writes were reported " << count << " times";
}

TEST_P(ChangeNotify, ARecordLongerThanTheBufferCompletesWithByteCountZero)
{
    Watch watch(Root(), false, win::FILE_NOTIFY_CHANGE_FILE_NAME, 32);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(Root(), 60s));
    WriteFile(Host("a-name-of-forty-bytes-in-utf16"), "x");
    auto c = watch.Next(60s);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->ok);
    EXPECT_EQ(c->bytes, 0u);
    WriteFile(Host("short"), "x");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_ADDED, "short");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, "short"}));
}

// Changes lost while the watch reads no events (as when the process gets no processor time):
// more than the kernel's queue holds, or than the layer's queue keeps. One read says that
// changes were lost, and then every file changed meanwhile is reported as modified, in folders
// that were there and in one made meanwhile; so is a file changed while that walk is under way,
// and one written later in the folder that was made. A folder nothing happened in is not walked
// whole. On fanotify the kernel keeps every event, so nothing is lost while the layer's queue
// has room.
TEST_P(ChangeNotify, ChangesLostWhileNothingIsReadAreFoundAgain)
{
    namespace fs = std::filesystem;
    constexpr int Folders = 20;
    constexpr int Files = 20000; // each a create and two writes: far more than 16,384 events
    struct Case {
        const char* what;
        std::size_t queueBytes; // 0: the usual 64 MiB
    };
    const Case cases[] = {
        {"the kernel's queue runs over", 0},
        {"the layer's queue runs over", std::size_t{256} << 10},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "round" + std::to_string(round++);
        for (int f = 0; f < Folders; ++f)
            drives_.MakeFolder('C', base + "/old" + std::to_string(f));
        drives_.MakeFile('C', base + "/quiet/early.txt", "before the watch");
        OlderThan(Host(base + "/quiet/early.txt"), 200ms);
        win::LimitWaitingChanges(c.queueBytes);
        Watch watch(drives_.Windows('C', base), true, MonitorMask, 65536);
        win::LimitWaitingChanges(0);

        std::set<std::string> expected;
        const auto modified = [&](const std::vector<Record>& records) { return ModifiedAmong(records, expected); };
        {
            HoldReading hold;
            fs::create_directory(Host(base + "/made"));
            for (int i = 0; i < Files; ++i) {
                const std::string folder = i % Folders == 0 ? "made" : "old" + std::to_string(i % Folders);
                const std::string name = folder + "/f" + std::to_string(i);
                WriteFile(Host(base + "/" + name), "one");
                WriteFile(Host(base + "/" + name), "two", true);
                expected.insert(folder + "\\f" + std::to_string(i));
            }
        }
        if (c.queueBytes != 0) {
            // The loss is said first; the walk for the files changed since has only just begun,
            // as it takes no more than half of the queue's room.
            watch.CollectUntil([&](const std::vector<Record>&) { return watch.ChangesLost() > 0; }, 60s);
            ASSERT_EQ(watch.ChangesLost(), 1);
            WriteFile(Host(base + "/old0/during.txt"), "while the walk runs");
            WriteFile(Host(base + "/old1/f1"), "three", true);
            expected.insert("old0\\during.txt");
        }
        const auto records = watch.CollectUntil([&](const std::vector<Record>& r) { return modified(r) == expected; }, 120s);
        const std::set<std::string> seen = modified(records);
        EXPECT_EQ(seen.size(), expected.size()) << "of " << expected.size() << " changed files";
        for (const std::string& name : expected)
            ASSERT_TRUE(seen.count(name)) << name << " was changed and not reported";
        EXPECT_FALSE(Contains(records, {win::FILE_ACTION_MODIFIED, "quiet\\early.txt"})) << "a file no one changed";
        if (GetParam() == win::ChangeBackend::Fanotify && c.queueBytes == 0)
            EXPECT_EQ(watch.ChangesLost(), 0) << "the kernel dropped events";
        else
            EXPECT_EQ(watch.ChangesLost(), 1) << "a loss is said once, however long its walk";

        WriteFile(Host(base + "/made/later.txt"), "l");
        EXPECT_TRUE(Contains(watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "made\\later.txt", 30s),
                             {win::FILE_ACTION_MODIFIED, "made\\later.txt"}))
            << "the folder made while nothing was read is not watched";
    }
}

// Folders that change place while changes are lost (renamed, moved in from elsewhere on the same
// file system, renamed below another) take files with them whose own times are older than the
// loss: every regular file below such a folder is reported under its new name all the same.
TEST_P(ChangeNotify, FoldersThatMoveWhileChangesAreLostHaveEveryFileReported)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::vector<std::string> files;               // below the round's folder, made before the watch
        std::vector<std::pair<std::string, std::string>> moves; // while changes are lost
        std::set<std::string> expected;
    };
    Case renamed{"folders renamed", {}, {}, {}};
    for (int k = 0; k < 20; ++k) {
        const std::string folder = "in/dir" + std::to_string(k);
        renamed.files.push_back(folder + "/f.com");
        renamed.moves.push_back({folder, "in/renamed" + std::to_string(k)});
        renamed.expected.insert("renamed" + std::to_string(k) + "\\f.com");
    }
    const Case cases[] = {
        renamed,
        {"a folder moved in",
         {"out/pack/a.com", "out/pack/sub/b.com"},
         {{"out/pack", "in/pack"}},
         {"pack\\a.com", "pack\\sub\\b.com"}},
        {"a folder renamed below one that stays",
         {"in/top/mid/low/c.com", "in/top/kept.com"},
         {{"in/top/mid", "in/top/moved"}},
         {"top\\moved\\low\\c.com"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "round" + std::to_string(round++);
        for (const std::string& file : c.files)
            drives_.MakeFile('C', base + "/" + file, "infected");
        drives_.MakeFolder('C', base + "/in/burst");
        OlderThan(Host(base + "/" + c.files.back()), 200ms);
        win::LimitWaitingChanges(SmallQueue);
        Watch watch(drives_.Windows('C', base + "/in"), true, MonitorMask, 65536);
        win::LimitWaitingChanges(0);
        ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C', base + "/in"), 60s));
        WriteFile(Host(base + "/in/sentinel"), "s");
        ASSERT_TRUE(Contains(watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel"),
                             {win::FILE_ACTION_MODIFIED, "sentinel"}));
        {
            HoldReading hold;
            Burst(Host(base + "/in/burst"));
            for (const auto& [from, to] : c.moves)
                fs::rename(Host(base + "/" + from), Host(base + "/" + to));
        }
        const std::set<std::string> seen = CollectModified(watch, c.expected);
        ASSERT_GE(watch.ChangesLost(), 1) << "no change was lost";
        for (const std::string& name : c.expected)
            EXPECT_TRUE(seen.count(name)) << name << " moved with its folder and was not reported";
    }
}

// A name that receives a file's content without a write is modified: a hard link made in the
// tree (from outside it, or within it into an old folder), and an O_TMPFILE file linked to a
// name, written before or after the link (once the watch has taken in the link, so that the
// write comes as an event of its own). A file created empty is not, under the monitor's mask or
// under one of every change, and an unnamed file's writes name nothing.
TEST_P(ChangeNotify, ANameThatGetsContentWithoutAWriteIsAModification)
{
    namespace fs = std::filesystem;
    using Settled = std::function<void()>; // returns once the watch has taken in what was done
    const auto tmpfile = [](const fs::path& folder, const fs::path& name, const std::string& before,
                            const Settled& linked, const std::string& after) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW), 0) << std::strerror(errno);
        linked();
        ASSERT_EQ(::write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
        ::close(fd);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& in, const fs::path& out, const Settled& settled)> act;
        const char* name;
        bool modified;
    };
    const Case cases[] = {
        {"a hard link from outside into the folder",
         [](const fs::path& in, const fs::path& out, const Settled&) { fs::create_hard_link(out / "x", in / "x.com"); },
         "x.com", true},
        {"a hard link from outside into an old folder below",
         [](const fs::path& in, const fs::path& out, const Settled&) {
             fs::create_hard_link(out / "x", in / "old" / "x.com");
         },
         "old\\x.com", true},
        {"a hard link of an empty file, which may be written through its other name",
         [](const fs::path& in, const fs::path& out, const Settled&) {
             fs::create_hard_link(out / "empty", in / "old" / "e.com");
         },
         "old\\e.com", true},
        {"a hard link within the tree",
         [](const fs::path& in, const fs::path&, const Settled&) {
             fs::create_hard_link(in / "old" / "kept.bin", in / "copy.com");
         },
         "copy.com", true},
        {"an O_TMPFILE file written, then linked",
         [&](const fs::path& in, const fs::path&, const Settled&) {
             tmpfile(in / "old", in / "old" / "t1.com", "content", [] {}, "");
         },
         "old\\t1.com", true},
        {"an O_TMPFILE file linked, then written",
         [&](const fs::path& in, const fs::path&, const Settled& settled) {
             tmpfile(in / "old", in / "old" / "t2.com", "", settled, "content");
         },
         "old\\t2.com", true},
        // Made without an open for writing, whose close would be a change of its own.
        {"a file created empty",
         [](const fs::path& in, const fs::path&, const Settled&) {
             ASSERT_EQ(::mknod((in / "empty").c_str(), S_IFREG | 0644, 0), 0);
         },
         "empty", false},
    };
    // Every round's files are made first and left to age, so that no catch-up of a watch's
    // set-up takes them for new; each round acts once its watch is set up.
    const auto roundName = [](std::size_t round) { return "round" + std::to_string(round); };
    for (std::size_t round = 0; round < 2 * std::size(cases); ++round) {
        drives_.MakeFile('C', roundName(round) + "/in/old/kept.bin", "kept");
        drives_.MakeFile('C', roundName(round) + "/out/x", "outside");
        drives_.MakeFile('C', roundName(round) + "/out/empty", "");
    }
    OlderThan(Host(roundName(2 * std::size(cases) - 1) + "/out/empty"), 200ms);
    std::size_t round = 0;
    for (const Case& c : cases) {
        for (const std::uint32_t filter : {MonitorMask, AllChanges}) {
            SCOPED_TRACE(testing::Message() << c.what << (filter == MonitorMask ? ", monitor's mask" : ", every change"));
            const std::string name = roundName(round++);
            const fs::path in = Host(name + "/in");
            const fs::path out = Host(name + "/out");
            Watch watch(drives_.Windows('C', name + "/in"), true, filter);
            ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C', name + "/in"), 60s));
            int sentinels = 0;
            const auto sentinel = [&] {
                const std::string mark = "sentinel" + std::to_string(++sentinels);
                WriteFile((in / mark).string(), "s");
                const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, mark);
                EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, mark}));
                return records;
            };
            c.act(in, out, [&] { sentinel(); });
            const auto records = sentinel();
            EXPECT_EQ(Contains(records, {win::FILE_ACTION_MODIFIED, c.name}), c.modified) << testing::PrintToString(records);
            for (const Record& r : records)
                EXPECT_EQ(r.name.find('#'), std::string::npos) << r;
        }
    }
}

// Names whose bytes are no UTF-8 reach the reader as the very same bytes.
TEST_P(ChangeNotify, NamesComeBackAsTheirHostBytes)
{
    Watch watch(Root(), false, win::FILE_NOTIFY_CHANGE_FILE_NAME);
    const std::string latin1 = "caf\xe9.txt";
    const std::string utf8 = "caf\xc3\xa9-\xe2\x82\xac.txt";
    WriteFile(Host(latin1), "x");
    WriteFile(Host(utf8), "x");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_ADDED, utf8);
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, latin1}));
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_ADDED, utf8}));
}

TEST_P(ChangeNotify, ClosingTheHandleEndsThePendingRead)
{
    Watch watch(Root(), true, AllChanges);
    watch.Directory().Close();
    auto c = watch.Next(5s, false);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->ok);
    EXPECT_EQ(c->bytes, 0u);
    EXPECT_EQ(c->error, std::errc::operation_canceled);
    EXPECT_EQ(watch.Overlapped().Internal, static_cast<std::uint32_t>(ECANCELED));
    EXPECT_FALSE(watch.Next(50ms, false)) << "a second completion after the close";
}

// When the watch cannot wait for events (the system is out of memory), a read says so with the
// status of the failure (byte count 0), and the watch goes on.
TEST_P(ChangeNotify, AFailedWaitForEventsIsSaidAndTheWatchGoesOn)
{
    Watch watch(Root(), true, AllChanges);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(Root(), 60s));
    win::FailNextChangeNotifyCall(win::ChangeNotifyCall::WaitForChanges);
    auto c = watch.Next(60s);
    ASSERT_TRUE(c) << "the failure was not said";
    EXPECT_FALSE(c->ok);
    EXPECT_EQ(c->bytes, 0u);
    EXPECT_EQ(c->error, std::errc::not_enough_memory);
    WriteFile(Host("after.txt"), "a");
    EXPECT_TRUE(Contains(watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "after.txt", 60s),
                         {win::FILE_ACTION_MODIFIED, "after.txt"}))
        << "the watch ended";
}

// Empty files, made fast: count of them in each of folders new folders below root.
void MakeEmptyFiles(const std::string& root, int folders, int count)
{
    for (int f = 0; f < folders; ++f) {
        const std::string folder = root + "/d" + std::to_string(f);
        std::filesystem::create_directories(folder);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(::mknodat(fd, ("f" + std::to_string(i)).c_str(), S_IFREG | 0644, 0), 0);
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeNotify, AllBackends(), BackendName);

// ---- On a file system of the watch's own --------------------------------------------------------

// The watches of tests that count the events the kernel reports, on a file system that no other
// program writes in: a fanotify mark sees every write on its file system, and other programs'
// would be counted too.
class ChangeNotifyAlone : public testing::TestWithParam<win::ChangeBackend> {
protected:
    void SetUp() override
    {
        if (GetParam() == win::ChangeBackend::Fanotify && own_.Folder().empty())
            GTEST_SKIP() << "the count of fanotify's events needs a file system of its own: " << own_.Reason();
        if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
            GTEST_SKIP() << *reason;
    }
    void TearDown() override { win::SetChangeBackend(win::ChangeBackend::Automatic); }

    std::string Host(std::string_view relative = "") const { return drives_.Host('C', relative); }
    std::string Root() const { return drives_.Windows('C'); }

    PrivateFileSystem own_;
    TempDrives drives_{"C", "", own_.Folder()};
};

// A busy program writing outside the watched tree, on its file system, costs the watch
// almost nothing: after the first events of a folder, the kernel queues none of its events.
// Without that, each of the writes would cost an event or two.
TEST_P(ChangeNotifyAlone, WritesOutsideTheTreeCostAlmostNoEvents)
{
    constexpr int Writes = 50000;
    drives_.MakeFolder('C', "watched");
    drives_.MakeFolder('C', "busy");
    Watch watch(drives_.Windows('C', "watched"), true, MonitorMask);
    WriteFile(Host("busy/warm-up.log"), "w");
    WriteFile(Host("watched/sentinel1"), "s");
    ASSERT_TRUE(Contains(watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel1"),
                         {win::FILE_ACTION_MODIFIED, "sentinel1"}));
    const std::size_t before = win::ChangeEventsRead();
    for (int i = 0; i < Writes; ++i) {
        const std::string path = Host("busy/f" + std::to_string(i % 1000));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "busy\n", 5), 5);
        ::close(fd);
    }
    WriteFile(Host("watched/sentinel2"), "s");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel2");
    ASSERT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "sentinel2"}));
    // The sentinel's few events, and none of the busy folder's.
    EXPECT_LT(win::ChangeEventsRead() - before, static_cast<std::size_t>(Writes / 1000));
    for (const Record& r : records)
        EXPECT_EQ(r.name.rfind("sentinel", 0), 0u) << r;
}

// More changes than the layer keeps for a read that is not pending, under a mask of names,
// which no walk can make up for: the next read says that changes were lost (byte count 0,
// ENOBUFS), what was waiting is kept, and the reads after it report again. The queue is made to
// keep 1 MiB here instead of its 64 MiB. The reads begin once the watch has taken in every
// event, which only the events of a file system of its own can tell.
TEST_P(ChangeNotifyAlone, TooManyWaitingChangesAreSaidAndWhatWaitsIsKept)
{
    constexpr int Files = 6000; // a create each, 1.2 MiB of names
    win::LimitWaitingChanges(std::size_t{1} << 20);
    Watch watch(Root(), false, win::FILE_NOTIFY_CHANGE_FILE_NAME);
    win::LimitWaitingChanges(0);
    WriteFile(Host("first"), "1");
    ASSERT_TRUE(watch.Next(5s, false));
    const std::size_t before = win::ChangeEventsRead();
    const std::string longName(200, 'n');
    for (int i = 0; i < Files; ++i)
        WriteFile(Host(longName + std::to_string(i)), "");
    const auto deadline = Clock::now() + 60s;
    while (win::ChangeEventsRead() - before < static_cast<std::size_t>(Files) && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(win::ChangeEventsRead() - before, static_cast<std::size_t>(Files)) << "the watch fell behind";
    watch.Read();
    const auto records = watch.CollectUntil([&](const std::vector<Record>&) { return watch.ChangesLost() > 0; }, 20s);
    EXPECT_EQ(watch.ChangesLost(), 1);
    EXPECT_TRUE(records.empty()) << "the loss is said before the changes that wait";
    const auto kept = watch.CollectUntilSeen(win::FILE_ACTION_ADDED, longName + "0");
    EXPECT_TRUE(Contains(kept, {win::FILE_ACTION_ADDED, longName + "0"})) << "what was waiting went";
    WriteFile(Host("after"), "1");
    EXPECT_TRUE(Contains(watch.CollectUntilSeen(win::FILE_ACTION_ADDED, "after"), {win::FILE_ACTION_ADDED, "after"}));
}

// A folder mounted at another place of this thread's private namespace while it lives.
class BindMount {
public:
    BindMount(const std::string& from, const std::string& to) : to_(to)
    {
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            to_.clear();
    }
    ~BindMount()
    {
        if (!to_.empty())
            ::umount2(to_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool Mounted() const { return !to_.empty(); }

private:
    std::string to_;
};

// A folder from outside the tree mounted inside it, on the same file system (the same device
// number): neither the watch nor the walk after a loss enters it, so nothing written there
// is reported, while the rest of the tree is.
TEST_P(ChangeNotifyAlone, ABindMountInsideTheTreeIsNeitherWatchedNorWalked)
{
    drives_.MakeFile('C', "outside/old.com", "x");
    drives_.MakeFolder('C', "in/bound");
    drives_.MakeFolder('C', "in/burst");
    const BindMount bind(Host("outside"), Host("in/bound"));
    ASSERT_TRUE(bind.Mounted()) << std::strerror(errno);
    win::LimitWaitingChanges(SmallQueue);
    Watch watch(drives_.Windows('C', "in"), true, MonitorMask, 65536);
    win::LimitWaitingChanges(0);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C', "in"), 60s));
    WriteFile(Host("outside/seen-before.com"), "x");
    WriteFile(Host("in/sentinel1"), "s");
    watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel1");
    {
        HoldReading hold;
        Burst(Host("in/burst"));
        WriteFile(Host("outside/during.com"), "x");
        WriteFile(Host("in/during.com"), "x");
    }
    CollectModified(watch, {"during.com"});
    watch.CollectUntilIdle(drives_.Windows('C', "in"));
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C', "in"), 0ms)) << "the walk after the loss goes on";
    WriteFile(Host("in/sentinel2"), "s");
    const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel2", 60s);
    ASSERT_GE(watch.ChangesLost(), 1) << "no change was lost";
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "during.com"}));
    for (const Record& r : records)
        EXPECT_NE(r.name.rfind("bound\\", 0), 0u) << r;
}

// Closing the handle while a walk is under way, of a large folder moved in or of the tree after
// a loss, returns within 100 ms: the walk ends at the entry it is at. (The changes that wait are
// dropped by the close too, which takes a while for hundreds of thousands: the queues are kept
// small here.)
TEST_P(ChangeNotifyAlone, ClosingTheHandleDuringAWalkReturnsWithinATenthOfASecond)
{
    MakeEmptyFiles(Host("out/big"), 4, 40000);
    drives_.MakeFolder('C', "in/burst");
    for (const bool afterLoss : {false, true}) {
        SCOPED_TRACE(afterLoss ? "the walk after a loss" : "the walk of a folder moved in");
        win::LimitWaitingChanges(afterLoss ? SmallQueue : std::size_t{1} << 20);
        Watch watch(drives_.Windows('C', "in"), true, MonitorMask, 65536);
        win::LimitWaitingChanges(0);
        ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C', "in"), 60s));
        if (afterLoss) {
            // The folder moved in before is walked again; the walk begins in the pass that
            // finds the loss.
            {
                HoldReading hold;
                Burst(Host("in/burst"));
            }
            watch.CollectUntil([&](const std::vector<Record>&) { return watch.ChangesLost() > 0; }, 60s);
            ASSERT_EQ(watch.ChangesLost(), 1);
        } else {
            std::filesystem::rename(Host("out/big"), Host("in/big"));
            watch.CollectUntil(
                [](const std::vector<Record>& r) {
                    return std::any_of(r.begin(), r.end(), [](const Record& x) { return x.name.rfind("big\\", 0) == 0; });
                },
                60s);
        }
        const auto started = Clock::now();
        watch.Directory().Close();
        const auto took = Clock::now() - started;
        EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeNotifyAlone, AllBackends(), BackendName);

// ---- On a file system that stamps whole seconds ------------------------------------------------

// ext2 with 128-byte inodes keeps file times in whole seconds, as removable media with vfat
// keep them in steps of two.
class ChangeNotifyCoarse : public testing::TestWithParam<win::ChangeBackend> {
protected:
    void SetUp() override
    {
        if (own_.Folder().empty())
            GTEST_SKIP() << "no file system of whole seconds: " << own_.Reason();
        if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
            GTEST_SKIP() << *reason;
    }
    void TearDown() override { win::SetChangeBackend(win::ChangeBackend::Automatic); }

    std::string Host(std::string_view relative = "") const { return drives_.Host('C', relative); }

    PrivateFileSystem own_{"ext2", {"mke2fs", "-q", "-F", "-t", "ext2", "-I", "128"}};
    TempDrives drives_{"C", "", own_.Folder()};
};

// Files written just after changes began to be lost carry a time up to a second before that
// moment: the walk after the loss looks back by the file system's step, found on the drive.
TEST_P(ChangeNotifyCoarse, FilesWrittenJustAfterALossAreFoundWhateverTheirTimesStep)
{
    constexpr int Files = 20;
    drives_.MakeFolder('C', "burst");
    drives_.MakeFolder('C', "written");
    struct stat st {};
    ASSERT_EQ(::stat(Host().c_str(), &st), 0);
    ASSERT_EQ(st.st_mtim.tv_nsec, 0) << "the file system stamps finer than seconds";
    win::LimitWaitingChanges(std::size_t{8} << 10);
    Watch watch(drives_.Windows('C'), true, MonitorMask, 65536);
    win::LimitWaitingChanges(0);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C'), 60s));
    // The record is last whole in the middle of a second, which the files' times round down.
    while (std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count() % 1000 < 500)
        std::this_thread::sleep_for(5ms);
    WriteFile(Host("sentinel"), "s");
    watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, "sentinel");
    std::set<std::string> expected;
    {
        HoldReading hold;
        Burst(Host("burst"), 300);
        for (int i = 0; i < Files; ++i) {
            WriteFile(Host("written/f" + std::to_string(i) + ".com"), "infected");
            expected.insert("written\\f" + std::to_string(i) + ".com");
        }
    }
    const std::set<std::string> seen = CollectModified(watch, expected);
    ASSERT_GE(watch.ChangesLost(), 1) << "no change was lost";
    EXPECT_EQ(seen.size(), expected.size()) << "of " << expected.size() << " files written after the loss";
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeNotifyCoarse, AllBackends(), BackendName);

// ---- inotify alone ------------------------------------------------------------------------------

class InotifyWatch : public testing::Test {
protected:
    void SetUp() override { win::SetChangeBackend(win::ChangeBackend::Inotify); }
    void TearDown() override
    {
        win::LimitInotifyWatches(-1);
        win::SetChangeBackend(win::ChangeBackend::Automatic);
    }
    std::string Host(std::string_view relative = "") const { return drives_.Host('C', relative); }

    // Lets every user reach the drive, and none but root read the folder below it.
    void CloseToOthers(const std::string& relative) const
    {
        namespace fs = std::filesystem;
        for (fs::path p = Host(); p != p.root_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(Host(relative), fs::perms::owner_all, fs::perm_options::replace);
    }
    void OpenToOthers(const std::string& relative) const
    {
        namespace fs = std::filesystem;
        fs::permissions(Host(relative), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    }
    // Watches the drive as a user without root's right to read every folder: the thread that
    // starts the watch, and the worker it starts, take another file-system user (which drops
    // those rights), while the test's own calls stay root's.
    void WatchAsAnotherUser(std::optional<Watch>& watch, std::uint32_t length = 4097) const
    {
        constexpr unsigned Nobody = 65534;
        std::thread([&] {
            ::setfsgid(Nobody);
            ::setfsuid(Nobody);
            watch.emplace(drives_.Windows('C'), true, MonitorMask, length);
        }).join();
    }
    // Starts such a watch of a drive with the folders "open" and "closed", which holds the file
    // old, made before the watch: the first read says that a folder cannot be read.
    void WatchWithAClosedFolder(std::optional<Watch>& watch, const std::string& old, std::uint32_t length = 4097)
    {
        drives_.MakeFile('C', "closed/" + old, "x");
        drives_.MakeFolder('C', "open");
        OlderThan(Host("closed/" + old), 200ms);
        CloseToOthers("closed");
        WatchAsAnotherUser(watch, length);
        auto first = watch->Next(60s);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->error, std::errc::permission_denied);
        EXPECT_EQ(first->bytes, 0u);
    }

    TempDrives drives_{"C"};
};

// When the system's limit of watches stops the watch of part of the tree, one read says so
// (byte count 0, ENOSPC) and the part that is watched goes on being reported.
TEST_F(InotifyWatch, TheWatchLimitIsSaidOnceAndTheRestIsWatched)
{
    for (int i = 0; i < 10; ++i)
        drives_.MakeFolder('C', "f" + std::to_string(i) + "/below");
    win::LimitInotifyWatches(4);
    Watch watch(drives_.Windows('C'), true, win::FILE_NOTIFY_CHANGE_LAST_WRITE);
    auto c = watch.Next(5s);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->ok);
    EXPECT_EQ(c->error, std::errc::no_space_on_device);
    EXPECT_EQ(c->bytes, 0u);
    for (int i = 0; i < 10; ++i)
        std::filesystem::create_directories(Host("more" + std::to_string(i)));
    WriteFile(Host("top.txt"), "t");
    int incomplete = 0;
    const auto deadline = Clock::now() + 10s;
    std::vector<Record> records;
    while (!Contains(records, {win::FILE_ACTION_MODIFIED, "top.txt"}) && Clock::now() < deadline) {
        if (auto next = watch.Next(1s)) {
            if (next->error == std::errc::no_space_on_device)
                ++incomplete;
            records.insert(records.end(), next->records.begin(), next->records.end());
        }
    }
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "top.txt"}));
    EXPECT_EQ(incomplete, 0) << "the limit was said again";
}

// A folder that cannot be read when the watch starts cannot be watched, which one read says
// (byte count 0, EACCES); the rest is watched. Once its permissions let it be read it is
// watched, and a file written in it meanwhile is reported. The watch runs as a user without
// root's right to read every folder.
TEST_F(InotifyWatch, AFolderThatCannotBeReadIsSaidOnceAndWatchedWhenItCanBe)
{
    std::optional<Watch> watch;
    WatchWithAClosedFolder(watch, "old.txt");
    WriteFile(Host("closed/meanwhile.txt"), "written while it could not be read");
    WriteFile(Host("open/seen.txt"), "s");
    EXPECT_TRUE(Contains(watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "open\\seen.txt"),
                         {win::FILE_ACTION_MODIFIED, "open\\seen.txt"}));
    OpenToOthers("closed");
    auto records = watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "closed\\meanwhile.txt");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "closed\\meanwhile.txt"}));
    EXPECT_FALSE(Contains(records, {win::FILE_ACTION_MODIFIED, "closed\\old.txt"}));
    WriteFile(Host("closed/later.txt"), "l");
    records = watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "closed\\later.txt");
    EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, "closed\\later.txt"}));
    EXPECT_EQ(watch->Lost(), 1) << "the unreadable folder was said again";
}

// A folder that cannot be read when the watch starts, and is made readable while changes are
// lost: it is watched, and every file in it is reported, also one older than the loss.
TEST_F(InotifyWatch, AFolderMadeReadableWhileChangesAreLostIsWatchedAndWalkedWhole)
{
    std::optional<Watch> watch;
    win::LimitWaitingChanges(SmallQueue);
    WatchWithAClosedFolder(watch, "old.com", 65536);
    win::LimitWaitingChanges(0);
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C'), 60s));
    WriteFile(Host("open/sentinel"), "s");
    watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "open\\sentinel");
    {
        HoldReading hold;
        Burst(Host("open/burst"));
        WriteFile(Host("closed/meanwhile.com"), "x");
        OpenToOthers("closed");
    }
    const std::set<std::string> expected = {"closed\\old.com", "closed\\meanwhile.com"};
    const std::set<std::string> seen = CollectModified(*watch, expected);
    ASSERT_GE(watch->ChangesLost(), 1) << "no change was lost";
    EXPECT_EQ(seen, expected);
    WriteFile(Host("closed/later.com"), "l");
    EXPECT_TRUE(Contains(watch->CollectUntilSeen(win::FILE_ACTION_MODIFIED, "closed\\later.com", 60s),
                         {win::FILE_ACTION_MODIFIED, "closed\\later.com"}))
        << "the folder is not watched";
}

// A large tree is watched by the watch's own worker: the read that starts the watch returns
// at once, a file written while the folders are still being watched is reported all the same
// (found by its time when its folder's watch comes after the write), and when the set-up is
// over every folder is watched.
TEST_F(InotifyWatch, ALargeTreeIsWatchedWithoutHoldingUpTheStart)
{
    constexpr int Top = 40;
    constexpr int Below = 500;
    for (int t = 0; t < Top; ++t) {
        const std::string top = Host("t" + std::to_string(t));
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        for (int b = 0; b < Below; ++b)
            ASSERT_EQ(::mkdir((top + "/b" + std::to_string(b)).c_str(), 0755), 0);
    }
    const auto started = Clock::now();
    Watch watch(drives_.Windows('C'), true, win::FILE_NOTIFY_CHANGE_LAST_WRITE);
    const auto took = Clock::now() - started;
    // Written at once, in folders the set-up reaches last or first, whatever its order.
    std::vector<std::string> early;
    for (int t = 0; t < Top; t += Top / 4) {
        early.push_back("t" + std::to_string(t) + "/b" + std::to_string(Below - 1) + "/early.txt");
        early.push_back("t" + std::to_string(t) + "/b0/early.txt");
    }
    for (const std::string& name : early)
        WriteFile(Host(name), "e");
    EXPECT_LT(took, 400ms) << "the start waited for the watches of " << Top * Below << " folders";
    for (const std::string& name : early) {
        std::string windows = name;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, windows, 60s);
        EXPECT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, windows})) << windows;
    }
    // After the set-up every folder is watched: the last of all, in each top folder, too.
    for (int t = 0; t < Top; ++t) {
        const std::string name = "t" + std::to_string(t) + "/b" + std::to_string(Below - 1) + "/late.txt";
        WriteFile(Host(name), "l");
        std::string windows = name;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        const auto records = watch.CollectUntilSeen(win::FILE_ACTION_MODIFIED, windows, 60s);
        ASSERT_TRUE(Contains(records, {win::FILE_ACTION_MODIFIED, windows})) << windows;
    }
}

// ---- Independent of the backend ---------------------------------------------------------------

// Records every entry a walk visits and whether it lost its place; calls during(relative) as
// it enters each folder.
class RecordingVisitor : public win::detail::FolderWalkVisitor {
public:
    long Enter(int, long, std::string_view, const std::string& relative, const struct stat&, bool&) override
    {
        if (during)
            during(relative);
        return 0;
    }
    bool WantsEntries(long) const override { return true; }
    void Visit(long, const std::string& relative, const struct stat& st, bool) override
    {
        if (S_ISREG(st.st_mode))
            files.insert(relative);
    }
    void LostPlace() override { ++lost; }

    std::function<void(const std::string&)> during;
    std::set<std::string> files;
    int lost = 0;
};

// A walk of a chain of 40 folders, each with a file and four folders beside the next level
// (folders let go, beyond the 32 kept open, are found again when the walk climbs back): a
// folder of the chain moved away while the walk is below it costs the walk none of the levels
// above it, and the walk says that it lost its place there.
TEST(FolderWalk, AFolderMovedUnderADeepWalkCostsItNoLevelAbove)
{
    namespace fs = std::filesystem;
    constexpr int Depth = 40;
    constexpr int Moved = 36;
    TempDrives drives("C");
    const std::string root = drives.Host('C', "tree");
    std::string relative;
    std::set<std::string> above; // the files outside the folder that moves
    for (int level = 0; level < Depth; ++level) {
        relative += (relative.empty() ? "" : "/") + std::string("l") + std::to_string(level);
        drives.MakeFile('C', "tree/" + relative + "/f.bin", "f");
        for (int side = 0; side < 4; ++side)
            drives.MakeFile('C', "tree/" + relative + "/side" + std::to_string(side) + "/s.bin", "s");
        if (level < Moved) {
            above.insert(relative + "/f.bin");
            for (int side = 0; side < 4; ++side)
                above.insert(relative + "/side" + std::to_string(side) + "/s.bin");
        }
    }
    std::string movedPath = root;
    for (int level = 0; level <= Moved; ++level)
        movedPath += "/l" + std::to_string(level);

    RecordingVisitor visitor;
    bool moved = false;
    visitor.during = [&](const std::string& entered) {
        if (!moved && entered.size() > 4 && entered.compare(entered.size() - 4, 4, "/l39") == 0) {
            fs::rename(movedPath, root + "/moved");
            moved = true;
        }
    };
    win::detail::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    win::detail::FolderWalk walk(std::move(fd), 0, std::string(), st, visitor);
    while (!walk.Step(SIZE_MAX)) {
    }
    ASSERT_TRUE(moved);
    for (const std::string& name : above)
        EXPECT_TRUE(visitor.files.count(name)) << name << " was not walked";
    EXPECT_GE(visitor.lost, 1) << "the move was not said";
}

// A walk told to stop, as the watch ends, stops at the entry it is at, also in the middle of
// the listing of a large folder.
TEST(FolderWalk, AWalkToldToStopStopsAtTheEntryItIsAt)
{
    TempDrives drives("C");
    MakeEmptyFiles(drives.Host('C', "tree"), 1, 20000);
    struct Stopping : RecordingVisitor {
        bool Stopped() const override { return files.size() >= 10; }
    } visitor;
    win::detail::UniqueFd fd(::open(drives.Host('C', "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    win::detail::FolderWalk walk(std::move(fd), 0, std::string(), st, visitor);
    EXPECT_TRUE(walk.Step(SIZE_MAX));
    EXPECT_EQ(visitor.files.size(), 10u) << "entries visited after the walk was told to stop";
}

// The margin of a drive takes in the step of its file times: what its type is known to use,
// or what the times seen on it show, whichever is coarser.
TEST(ChangeNotifyTimes, TheStepOfAFileSystemsTimesComesFromItsTypeAndItsTimes)
{
    constexpr std::int64_t Second = 1'000'000'000;
    constexpr long Fat = 0x4d44, ExFat = 0x2011BAB0, Ext = 0xEF53, Ntfs = 0x7366746e;
    struct Case {
        const char* what;
        long type;
        std::vector<std::int64_t> times;
        std::int64_t step;
    };
    const Case cases[] = {
        {"vfat, whatever its times show", Fat, {5 * Second + 123}, 2 * Second},
        {"exFAT", ExFat, {7 * Second + 10'000'000}, 2 * Second},
        {"ext2 with small inodes: whole seconds", Ext, {5 * Second, 8 * Second, 11 * Second}, Second},
        {"only even seconds seen", Ext, {4 * Second, 10 * Second}, 2 * Second},
        {"nanoseconds", Ext, {5 * Second + 123, 9 * Second + 100}, 1},
        {"steps of 100 ns", Ntfs, {5 * Second + 300, 6 * Second + 1'200}, 100},
        {"steps of 10 ms", Ext, {5 * Second + 10'000'000, 6 * Second + 990'000'000}, 10'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win::detail::TimeGranularityNs(c.type, c.times), c.step);
    }
}

TEST(ChangeNotifyNames, DecodeUtf8AndEscapeOtherBytesSoThatNarrowingGivesThemBack)
{
    struct Case {
        const char* what;
        std::string host;
        std::u16string wide;
    };
    const Case cases[] = {
        {"ascii", "plain.txt", u"plain.txt"},
        {"two-byte utf-8", "\xc3\xa9", u"\u00e9"},
        {"three-byte utf-8", "\xe2\x82\xac", u"\u20ac"},
        {"four-byte utf-8", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"latin-1 byte", "\xe9t\xe9", u"\xdce9t\xdce9"},
        {"cut sequence", "\xe2\x82", u"\xdce2\xdc82"},
        {"overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
        {"encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
        {"stray continuation", "a\x80" "b", u"a\xdc80" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win::HostNameToWide(c.host), c.wide);
        EXPECT_EQ(win::WideToAnsi(c.wide), c.host);
    }
    // Every pair of bytes survives the round trip.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += 7) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b), '\xbf'};
            ASSERT_EQ(win::WideToAnsi(win::HostNameToWide(bytes)), bytes) << a << " " << b;
        }
    }
    EXPECT_EQ(win::WideToAnsi(u"\xd800x\xdc10"), "?x?") << "lone surrogates no byte produced";
}

// ---- The queue of changes that wait for a read -------------------------------------------------

// A name as a burst under a drive gives them: folders and files numbered, padded to length.
std::string BurstName(int i, std::size_t length)
{
    std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
    name.resize(std::max(length, name.size()), 'n');
    return name;
}

// Reads records from the queue as a watcher would, until it is empty; counts them and the
// reads that said changes were lost.
struct Drained {
    std::size_t records = 0;
    int lostReads = 0;
    std::vector<Record> first;
};
// Reads the queue until it is empty, or reads reads of it; the first keep records are kept.
Drained DrainQueue(win::detail::ChangeQueue& queue, std::size_t keep = 0, std::size_t reads = SIZE_MAX)
{
    Drained drained;
    alignas(4) std::array<unsigned char, 4097> buffer{};
    for (; reads > 0 && queue.Ready(); --reads) {
        const std::uint32_t bytes = queue.Fill(buffer.data(), buffer.size());
        if (bytes == 0) {
            ++drained.lostReads;
            continue;
        }
        const std::vector<Record> records = ParseRecords(buffer.data(), bytes);
        drained.records += records.size();
        for (const Record& r : records) {
            if (drained.first.size() < keep)
                drained.first.push_back(r);
        }
    }
    return drained;
}

TEST(ChangeQueue, HoldsABurstOfAHundredThousandChangesWhole)
{
    constexpr int Burst = 100000;
    win::detail::ChangeQueue queue;
    for (int i = 0; i < Burst; ++i)
        queue.Add(win::FILE_ACTION_MODIFIED, BurstName(i, 40));
    EXPECT_EQ(queue.Size(), static_cast<std::size_t>(Burst));
    const Drained drained = DrainQueue(queue, 2);
    EXPECT_EQ(drained.lostReads, 0);
    EXPECT_EQ(drained.records, static_cast<std::size_t>(Burst));
    ASSERT_EQ(drained.first.size(), 2u);
    EXPECT_EQ(drained.first[0].name, win::WideToAnsi(win::detail::HostRelativeToRecordName(BurstName(0, 40))));
    EXPECT_EQ(drained.first[1].name, win::WideToAnsi(win::detail::HostRelativeToRecordName(BurstName(1, 40))));
}

// The queue's memory, measured on the heap, stays within its bound of 64 MiB however long
// the names are; beyond it a change finds no room, and what waits is kept.
TEST(ChangeQueue, ItsMemoryStaysWithinSixtyFourMiB)
{
    constexpr std::size_t Bound = std::size_t{64} << 20;
    static_assert(win::detail::ChangeQueue::MaxBytes == Bound);
    for (const std::size_t length : {std::size_t{12}, std::size_t{40}, std::size_t{300}}) {
        SCOPED_TRACE(testing::Message() << "names of " << length << " bytes");
        const std::size_t before = HeapInUse();
        std::size_t peak = 0;
        std::size_t held = 0;
        {
            win::detail::ChangeQueue queue;
            for (int i = 0;; ++i) {
                const std::size_t had = queue.Size();
                if (!queue.Add(win::FILE_ACTION_MODIFIED, BurstName(i, length))) {
                    held = had; // this one found no room
                    break;
                }
                if (i % 512 == 0)
                    peak = std::max(peak, HeapInUse() - before);
            }
            peak = std::max(peak, HeapInUse() - before);
            EXPECT_LE(peak, Bound) << held << " changes took " << peak << " bytes";
            EXPECT_GE(held, 100000u) << "a burst of 100,000 does not fit";
            EXPECT_EQ(queue.Size(), held) << "what was waiting went";
            // What waits is read from the first change on, and once a read has made room the
            // queue takes changes again.
            const Drained read = DrainQueue(queue, 1, 1);
            EXPECT_EQ(read.lostReads, 0);
            ASSERT_EQ(read.first.size(), 1u);
            EXPECT_EQ(read.first[0].name, win::WideToAnsi(win::detail::HostRelativeToRecordName(BurstName(0, length))));
            EXPECT_TRUE(queue.Add(win::FILE_ACTION_MODIFIED, "after"));
        }
    }
}

// Modifications of one name that wait together are one record, but never across another
// action of that name.
TEST(ChangeQueue, CoalescesModificationsOfANameUpToItsNextOtherAction)
{
    using win::FILE_ACTION_ADDED, win::FILE_ACTION_MODIFIED, win::FILE_ACTION_REMOVED;
    win::detail::ChangeQueue queue;
    for (const auto& [action, name] : std::vector<std::pair<std::uint32_t, std::string>>{
             {FILE_ACTION_ADDED, "a"},
             {FILE_ACTION_MODIFIED, "a"},
             {FILE_ACTION_MODIFIED, "b"},
             {FILE_ACTION_MODIFIED, "a"},
             {FILE_ACTION_REMOVED, "a"},
             {FILE_ACTION_MODIFIED, "a"},
             {FILE_ACTION_MODIFIED, "dir/a"},
             {FILE_ACTION_MODIFIED, "a"},
         })
        queue.Add(action, name);
    const Drained drained = DrainQueue(queue, 10);
    EXPECT_EQ(drained.first, (std::vector<Record>{{FILE_ACTION_ADDED, "a"},
                                                  {FILE_ACTION_MODIFIED, "a"},
                                                  {FILE_ACTION_MODIFIED, "b"},
                                                  {FILE_ACTION_REMOVED, "a"},
                                                  {FILE_ACTION_MODIFIED, "a"},
                                                  {FILE_ACTION_MODIFIED, "dir\\a"}}));
}

TEST(ChangeNotifyPort, PostedPacketsWakeAWaiterWithExactlyTheirValues)
{
    std::error_code error;
    win::CompletionPort port = win::CreateIoCompletionPort(error);
    ASSERT_TRUE(port.Valid()) << error.message();
    win::OVERLAPPED record;
    ASSERT_TRUE(win::PostQueuedCompletionStatus(port, 0, 0, nullptr, error));
    ASSERT_TRUE(win::PostQueuedCompletionStatus(port, 7, 99, &record, error));

    std::uint32_t bytes = 1;
    std::uintptr_t key = 1;
    win::OVERLAPPED* overlapped = &record;
    EXPECT_TRUE(win::GetQueuedCompletionStatus(port, bytes, key, overlapped, win::INFINITE, error));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(overlapped, nullptr);
    EXPECT_TRUE(win::GetQueuedCompletionStatus(port, bytes, key, overlapped, win::INFINITE, error));
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(key, 99u);
    EXPECT_EQ(overlapped, &record);

    EXPECT_FALSE(win::GetQueuedCompletionStatus(port, bytes, key, overlapped, 20, error));
    EXPECT_EQ(error, std::errc::timed_out);
    EXPECT_EQ(overlapped, nullptr);
}

TEST(ChangeNotifyPort, AClosedPortServesNoMore)
{
    std::error_code error;
    win::CompletionPort port = win::CreateIoCompletionPort(error);
    ASSERT_TRUE(win::PostQueuedCompletionStatus(port, 1, 2, nullptr, error));
    port.Close();
    std::uint32_t bytes;
    std::uintptr_t key;
    win::OVERLAPPED* overlapped;
    EXPECT_FALSE(win::GetQueuedCompletionStatus(port, bytes, key, overlapped, win::INFINITE, error));
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
    EXPECT_FALSE(win::PostQueuedCompletionStatus(port, 1, 2, nullptr, error));
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

TEST(ChangeNotifyCalls, OpenAndReadRefuseWhatTheyCannotServe)
{
    TempDrives drives("C");
    drives.MakeFile('C', "file.txt", "x");
    std::error_code error;
    EXPECT_FALSE(win::OpenDirectoryForChanges(drives.Windows('C', "missing"), error).Valid());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(win::OpenDirectoryForChanges("Q:\\", error).Valid());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(win::OpenDirectoryForChanges(drives.Windows('C', "file.txt"), error).Valid());
    EXPECT_EQ(error, std::errc::not_a_directory);

    win::DirectoryHandle directory = win::OpenDirectoryForChanges(drives.Windows('C'), error);
    ASSERT_TRUE(directory.Valid());
    alignas(4) unsigned char buffer[64];
    win::OVERLAPPED overlapped;
    EXPECT_FALSE(win::ReadDirectoryChangesW(directory, buffer, sizeof buffer, false, AllChanges, nullptr,
                                            &overlapped, error))
        << "no port yet";
    win::CompletionPort port = win::CreateIoCompletionPort(directory, Key, error);
    ASSERT_TRUE(port.Valid());
    EXPECT_FALSE(win::CreateIoCompletionPort(directory, Key, error).Valid()) << "a second port";
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_FALSE(win::ReadDirectoryChangesW(directory, buffer + 1, 60, false, AllChanges, nullptr, &overlapped, error));
    EXPECT_EQ(error, std::errc::invalid_argument) << "misaligned buffer";
    EXPECT_FALSE(win::ReadDirectoryChangesW(directory, buffer, sizeof buffer, false, 0, nullptr, &overlapped, error));
    EXPECT_EQ(error, std::errc::invalid_argument) << "empty filter";
    EXPECT_TRUE(win::ReadDirectoryChangesW(directory, buffer, sizeof buffer, false, AllChanges, nullptr, &overlapped,
                                           error));
    EXPECT_FALSE(win::ReadDirectoryChangesW(directory, buffer, sizeof buffer, false, AllChanges, nullptr,
                                            &overlapped, error));
    EXPECT_EQ(error, std::errc::invalid_argument) << "a read already pending";
}

TEST(ChangeNotifyCalls, InjectedBytesCompleteTheReadExactlyAndObjectsAreCounted)
{
    TempDrives drives("C");
    const win::ChangeNotifyObjects before = win::OpenChangeNotifyObjects();
    {
        Watch watch(drives.Windows('C'), false, AllChanges, 64);
        const win::ChangeNotifyObjects during = win::OpenChangeNotifyObjects();
        EXPECT_EQ(during.directories, before.directories + 1);
        EXPECT_EQ(during.ports, before.ports + 1);

        // A record that the layer itself would never write: an unknown action, bytes after it.
        const std::string raw("\x00\x00\x00\x00\x09\x00\x00\x00\x02\x00\x00\x00x\x00garbage!", 22);
        EXPECT_EQ(win::InjectChangeCompletion(drives.Windows('C'), raw), 1u);
        auto c = watch.Next(5s, false, false);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->ok);
        ASSERT_EQ(c->bytes, raw.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(watch.Buffer()), raw.size()), raw);
    }
    const win::ChangeNotifyObjects after = win::OpenChangeNotifyObjects();
    EXPECT_EQ(after.directories, before.directories);
    EXPECT_EQ(after.ports, before.ports);
}

} // namespace
