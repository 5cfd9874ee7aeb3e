// Whether an open file's bytes, or a folder's entries, are still those of when the watch began,
// told by the kernel's events and not by times: every way of changing the bytes is seen, also
// with the times put back and through a mapping that moves no time; what leaves them alone is
// not taken for a change.

#include "platform/win/Win.h"
#include "tests/support/HeldWrite.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The file's times as they are, to be put back after a change.
struct Times {
    explicit Times(const std::string& host)
    {
        struct stat st {};
        ::stat(host.c_str(), &st);
        times[0] = st.st_atim;
        times[1] = st.st_mtim;
    }
    void PutBack(const std::string& host) const { ::utimensat(AT_FDCWD, host.c_str(), times, 0); }
    timespec times[2];
};

class ContentWatch : public ::testing::Test {
protected:
    ContentWatch() : drives_("C") {}

    // The file, opened as the programs open it, and a watch of it.
    win::ContentWatch Watch(win::File& file)
    {
        std::error_code error;
        file = win::File::OpenRead("C:\\data.db", error);
        EXPECT_TRUE(file.Valid()) << error.message();
        win::ContentWatch watch(file);
        EXPECT_TRUE(watch.Watching());
        EXPECT_TRUE(watch.Unchanged());
        return watch;
    }

    std::string Host() const { return drives_.Host('C', "data.db"); }

    TempDrives drives_;
};

} // namespace

// Rule: whatever changes the bytes is seen once it has ended, whatever the times say after it.
TEST_F(ContentWatch, EveryWayOfChangingTheBytesIsSeen)
{
    const std::string folder = drives_.Host('C', "");
    const struct {
        const char* what;
        std::function<void(const std::string& host)> change;
    } cases[] = {
        {"a write, its times put back",
         [](const std::string& host) {
             const Times times(host);
             EXPECT_TRUE(OverwriteHostFile(host, 10, "changed"));
             times.PutBack(host);
         }},
        {"a truncation",
         [](const std::string& host) { EXPECT_EQ(::truncate(host.c_str(), 100), 0); }},
        {"a hole punched",
         [](const std::string& host) {
             const Fd fd(::open(host.c_str(), O_RDWR));
             EXPECT_EQ(::fallocate(fd.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
         }},
        {"a write through a hard link in another folder",
         [folder](const std::string& host) {
             const std::string link = folder + "/elsewhere/link.db";
             ::mkdir((folder + "/elsewhere").c_str(), 0755);
             EXPECT_EQ(::link(host.c_str(), link.c_str()), 0);
             EXPECT_TRUE(OverwriteHostFile(link, 0, "through the link"));
         }},
        {"a shared mapping written into a page already dirty, then let go",
         [](const std::string& host) {
             const Fd fd(::open(host.c_str(), O_RDWR));
             void* map = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
             ASSERT_NE(map, MAP_FAILED);
             static_cast<char*>(map)[0] = 'x';
             const Times times(host);
             static_cast<char*>(map)[1] = 'y';
             times.PutBack(host);
             ::munmap(map, 8192);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(Host(), std::string(8192, 'a'));
        win::File file;
        const win::ContentWatch watch = Watch(file);
        c.change(Host());
        EXPECT_FALSE(watch.Unchanged());
        EXPECT_FALSE(watch.Unchanged()) << "once changed, changed for good";
        std::remove((folder + "/elsewhere/link.db").c_str());
    }
}

// Rule: while somebody holds the file open for writing, nothing is vouched for: a mapping may
// be written at any moment without a word to anybody. (Knowing it takes a lease: the owner's.)
TEST_F(ContentWatch, AWriterThatHoldsTheFileOpenIsAChangeUnderWay)
{
    WriteHostFile(Host(), std::string(8192, 'a'));
    win::File file;
    const win::ContentWatch watch = Watch(file);
    {
        const Fd writer(::open(Host().c_str(), O_RDWR));
        void* map = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, writer.Get(), 0);
        ASSERT_NE(map, MAP_FAILED);
        EXPECT_FALSE(watch.Unchanged()) << "a writable mapping, nothing written yet";
        ::munmap(map, 8192);
    }
    EXPECT_FALSE(watch.Unchanged()) << "its close may have ended a change";

    // A writer that had the file open before the watch began is found as well.
    const Fd writer(::open(Host().c_str(), O_WRONLY));
    std::error_code error;
    const win::File again = win::File::OpenRead("C:\\data.db", error);
    const win::ContentWatch late(again);
    EXPECT_TRUE(late.Watching());
    EXPECT_FALSE(late.Unchanged());
}

TEST_F(ContentWatch, AWriteHeldMidwayIsAChangeUntilItEndsAndAfter)
{
    std::string why;
    if (!HeldWrite::Possible(why))
        GTEST_SKIP() << why;
    WriteHostFile(Host(), std::string(8192, 'a'));
    win::File file;
    const win::ContentWatch watch = Watch(file);
    const Fd writer(::open(Host().c_str(), O_WRONLY));
    HeldWrite write(writer.Get(), std::string(8192, 'b'), 0);
    ASSERT_TRUE(write.Holding());
    EXPECT_FALSE(watch.Unchanged());
    EXPECT_EQ(write.Release(), 8192);
    EXPECT_FALSE(watch.Unchanged());
}

// Rule: what leaves the bytes as they were is no change, however much it moves the times.
TEST_F(ContentWatch, WhatLeavesTheBytesAloneIsNoChange)
{
    const std::string folder = drives_.Host('C', "");
    const struct {
        const char* what;
        std::function<void(const std::string& host)> act;
    } cases[] = {
        {"read", [](const std::string& host) { EXPECT_TRUE(ReadHostFile(host).has_value()); }},
        {"mapped for reading",
         [](const std::string& host) {
             const Fd fd(::open(host.c_str(), O_RDONLY));
             void* map = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd.Get(), 0);
             ASSERT_NE(map, MAP_FAILED);
             ::munmap(map, 8192);
         }},
        {"permissions changed", [](const std::string& host) { EXPECT_EQ(::chmod(host.c_str(), 0600), 0); }},
        {"times set", [](const std::string& host) { EXPECT_EQ(::utimensat(AT_FDCWD, host.c_str(), nullptr, 0), 0); }},
        {"renamed",
         [folder](const std::string& host) { EXPECT_EQ(::rename(host.c_str(), (folder + "/moved.db").c_str()), 0); }},
        {"linked", [folder](const std::string& host) { EXPECT_EQ(::link(host.c_str(), (folder + "/x.db").c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(Host(), std::string(8192, 'a'));
        win::File file;
        const win::ContentWatch watch = Watch(file);
        c.act(Host());
        EXPECT_TRUE(watch.Unchanged());
        std::remove((folder + "/moved.db").c_str());
        std::remove((folder + "/x.db").c_str());
    }
}

TEST_F(ContentWatch, TwoWatchesOfOneFileAreEachTheirOwn)
{
    WriteHostFile(Host(), std::string(8192, 'a'));
    win::File first, second;
    const win::ContentWatch early = Watch(first);
    EXPECT_TRUE(OverwriteHostFile(Host(), 0, "b"));
    const win::ContentWatch late = Watch(second);
    EXPECT_FALSE(early.Unchanged());
    EXPECT_TRUE(late.Unchanged());
    {
        win::File third;
        const win::ContentWatch gone = Watch(third);
    }
    EXPECT_TRUE(late.Unchanged()) << "a watch that ends takes no other with it";
    EXPECT_TRUE(OverwriteHostFile(Host(), 0, "c"));
    EXPECT_FALSE(late.Unchanged());
}

TEST_F(ContentWatch, AWatchOfNothingVouchesForNothing)
{
    const win::File none;
    const win::ContentWatch watch(none);
    EXPECT_FALSE(watch.Watching());
    EXPECT_FALSE(watch.Unchanged());
}

// Rule: whatever makes, removes or renames an entry of the folder, or changes who may read it,
// is seen; what happens to the entries' own bytes and attributes is not.
TEST(EntriesWatch, EveryChangeOfAFoldersEntriesIsSeen)
{
    TempDrives drives("C");
    const struct {
        const char* what;
        bool seen;
        std::function<void(const std::string& folder, const std::string& outside)> act;
    } cases[] = {
        {"a file made", true, [](const std::string& f, const std::string&) { WriteHostFile(f + "/new", "x"); }},
        {"a file removed", true, [](const std::string& f, const std::string&) { ::unlink((f + "/old").c_str()); }},
        {"a file renamed in the folder", true,
         [](const std::string& f, const std::string&) { ::rename((f + "/old").c_str(), (f + "/OLD").c_str()); }},
        {"a file moved in", true,
         [](const std::string& f, const std::string& o) { ::rename((o + "/there").c_str(), (f + "/here").c_str()); }},
        {"a file moved out", true,
         [](const std::string& f, const std::string& o) { ::rename((f + "/old").c_str(), (o + "/gone").c_str()); }},
        {"a hard link made", true,
         [](const std::string& f, const std::string& o) { ::link((o + "/there").c_str(), (f + "/linked").c_str()); }},
        {"a folder made", true, [](const std::string& f, const std::string&) { ::mkdir((f + "/sub").c_str(), 0755); }},
        {"the folder's permissions changed", true,
         [](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0700); }},
        {"a file written", false,
         [](const std::string& f, const std::string&) { EXPECT_TRUE(OverwriteHostFile(f + "/old", 0, "y")); }},
        {"a file's permissions changed", false,
         [](const std::string& f, const std::string&) { ::chmod((f + "/old").c_str(), 0600); }},
        {"a file read", false, [](const std::string& f, const std::string&) { ReadHostFile(f + "/old"); }},
        {"a file made elsewhere", false,
         [](const std::string&, const std::string& o) { WriteHostFile(o + "/more", "x"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(n++);
        const std::string folder = drives.Host('C', "f" + name), outside = drives.Host('C', "o" + name);
        drives.MakeFile('C', "f" + name + "/old", "x");
        drives.MakeFile('C', "o" + name + "/there", "x");
        const Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY));
        const win::EntriesWatch watch(fd.Get());
        ASSERT_TRUE(watch.Watching());
        EXPECT_TRUE(watch.Unchanged());
        c.act(folder, outside);
        EXPECT_EQ(watch.Unchanged(), !c.seen);
    }
}
