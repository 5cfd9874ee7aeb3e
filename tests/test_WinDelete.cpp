// Deletion: regular files only, never read-only ones, never through a symbolic link.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"
#include "tests/support/HeldWrite.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& host)
{
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

TEST(WinDelete, RemovesARegularFile)
{
    TempDrives drives("C");
    const std::string path = drives.MakeFile('C', "dir/sub/victim.exe", "x");
    std::error_code error;
    EXPECT_TRUE(win::DeleteFile("c:\\dir\\\\sub\\victim.exe", error)) << error.message();
    EXPECT_FALSE(error);
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(drives.Host('C', "dir/sub")));
}

TEST(WinDelete, RemovesAFileNamedByHostPath)
{
    TempDrives drives("C");
    const std::string path = drives.MakeFile('C', "victim.exe", "x");
    std::error_code error;
    EXPECT_TRUE(win::DeleteFile(win::WindowsPath(drives.Base() + "/C/victim.exe"), error));
    EXPECT_FALSE(Exists(path));
}

TEST(WinDelete, RefusesWhatIsNoWritableRegularFile)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    const std::string readOnly = drives.MakeFile('C', "readonly.exe", "x");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(drives.Host('C', "fifo").c_str(), 0644), 0);
    drives.MakeFile('C', "target.exe", "x");
    fs::create_symlink("target.exe", drives.Host('C', "link.exe"));
    const struct {
        const char* path;
        const char* host; // what must survive
        std::errc expected;
    } cases[] = {
        {"C:\\folder", "folder", std::errc::permission_denied},
        {"C:\\", "", std::errc::permission_denied},
        {"C:\\readonly.exe", "readonly.exe", std::errc::permission_denied},
        {"C:\\fifo", "fifo", std::errc::permission_denied},
        {"C:\\link.exe", "link.exe", std::errc::permission_denied},
        {"C:\\missing.exe", nullptr, std::errc::no_such_file_or_directory},
        {"C:\\folder\\missing.exe", nullptr, std::errc::no_such_file_or_directory},
        {"E:\\unmapped.exe", nullptr, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::error_code error;
        EXPECT_FALSE(win::DeleteFile(c.path, error));
        EXPECT_EQ(error, std::make_error_code(c.expected));
        if (c.host != nullptr) {
            EXPECT_TRUE(Exists(drives.Host('C', c.host)));
        }
    }
    EXPECT_TRUE(Exists(drives.Host('C', "target.exe")));
}

// The folder of a file about to be deleted is swapped for a link to somewhere else holding a
// file of the same name: the file behind the link must survive.
TEST(WinDelete, FolderSwappedForALinkRedirectsNothing)
{
    TempDrives drives("CD");
    const std::string elsewhere = drives.MakeFile('D', "precious/victim.exe", "keep me");
    drives.MakeFile('C', "dir/deeper/victim.exe", "x");
    fs::remove_all(drives.Host('C', "dir"));
    fs::create_directory_symlink(drives.Host('D', "precious"), drives.Host('C', "dir"));
    std::error_code error;
    EXPECT_FALSE(win::DeleteFile("C:\\dir\\victim.exe", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(Exists(elsewhere));

    // A link further up the path is refused as well.
    drives.MakeFile('D', "precious/inner/victim.exe", "keep me too");
    EXPECT_FALSE(win::DeleteFile("C:\\dir\\inner\\victim.exe", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(Exists(drives.Host('D', "precious/inner/victim.exe")));
}

// ---- Deleting the file a read found ------------------------------------------------------------

// Says whether the bytes read again are the expected ones, and records that it was asked.
class ExpectedBytes : public win::ContentComparison {
public:
    explicit ExpectedBytes(std::string expected) : expected_(std::move(expected)) {}
    void PassBegins() override { seen_.clear(); }
    void Landed(std::span<const unsigned char> bytes) override
    {
        seen_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    bool Matches() override
    {
        asked = true;
        return seen_ == expected_;
    }
    bool asked = false;

private:
    std::string expected_, seen_;
};

// A found file is removed while it is as the read found it: its bytes decide, read once more
// (times tell of a change, never of none). A file resized or with its modification time moved,
// or a read that never held still, is kept without a look.
TEST(WinDelete, AFoundFileGoesOnlyInTheStateItWasRead)
{
    TempDrives drives("C");
    const std::string content = "infected bytes, as read";
    const std::string rewrite = "clean bytes, same size!";
    ASSERT_EQ(rewrite.size(), content.size());
    // Writes bytes into the file and puts its times back, as touch -r, cp -p and rsync -t do.
    auto rewriteKeepingTimes = [](const std::string& host, const std::string& bytes) {
        struct stat before {};
        ASSERT_EQ(::stat(host.c_str(), &before), 0);
        ASSERT_TRUE(OverwriteHostFile(host, 0, bytes));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    };
    const struct {
        const char* what;
        std::function<void(const std::string& host)> meanwhile;
        bool settled, compared, deleted;
        int error; // errno
    } cases[] = {
        {"left alone", [](const std::string&) {}, true, true, true, 0},
        {"linked and made group-readable",
         [](const std::string& host) {
             fs::create_hard_link(host, host + ".link");
             ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
         },
         true, true, true, 0},
        {"the same bytes written again, times put back",
         [&](const std::string& host) { rewriteKeepingTimes(host, content); }, true, true, true, 0},
        {"other bytes written, times put back", [&](const std::string& host) { rewriteKeepingTimes(host, rewrite); },
         true, true, false, ESTALE},
        {"written longer", [](const std::string& host) { ASSERT_TRUE(OverwriteHostFile(host, 23, "!")); }, true,
         false, false, ESTALE},
        {"not settled while it was read", [](const std::string&) {}, false, false, false, EBUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = drives.MakeFile('C', "dir/found.exe", content);
        std::vector<unsigned char> buffer(100);
        win::FoundFile found;
        std::error_code error;
        ASSERT_EQ(win::ReadFile("C:\\dir\\found.exe", buffer, found, error), content.size()) << error.message();
        found.Settled = c.settled;
        c.meanwhile(host);
        ExpectedBytes sameContent(content);
        EXPECT_EQ(win::DeleteFoundFile(found, sameContent, error), c.deleted);
        EXPECT_EQ(error.value(), c.error) << error.message();
        EXPECT_EQ(sameContent.asked, c.compared);
        EXPECT_EQ(Exists(host), !c.deleted);
        fs::remove(host + ".link");
    }

    // Without a comparison to ask, a moved change time keeps the file.
    const std::string host = drives.MakeFile('C', "dir/found.exe", content);
    std::vector<unsigned char> buffer(100);
    win::FoundFile found;
    std::error_code error;
    ASSERT_TRUE(win::ReadFile("C:\\dir\\found.exe", buffer, found, error));
    ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
    EXPECT_FALSE(win::DeleteFoundFile(found, error));
    EXPECT_EQ(error.value(), ESTALE);
    EXPECT_TRUE(Exists(host));
}

// Reads the found file and hands it over; the file's host path.
struct Found {
    Found(TempDrives& drives, const std::string& content) : host(drives.MakeFile('C', "dir/found.exe", content))
    {
        std::vector<unsigned char> buffer(content.size() + 1);
        std::error_code error;
        EXPECT_EQ(win::ReadFile("C:\\dir\\found.exe", buffer, file, error), content.size()) << error.message();
    }
    std::string host;
    win::FoundFile file;
};

// Rule: nothing of the deletion's own is left in the folder, whatever becomes of the file.
void ExpectNothingLeftBehind(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".qwn-", 0), 0u) << entry.path();
}

// A file that somebody is saving when it is deleted: the write began before the read (its
// times are stamped, its bytes not yet), and the deletion would wait for it and then remove
// the file in its new state. Nobody writing it is what the deletion needs, so it keeps it.
TEST(WinDelete, AFileBeingWrittenIsKept)
{
    std::string why;
    if (!HeldWrite::Possible(why))
        GTEST_SKIP() << why;
    TempDrives drives("C");
    const std::string infected = "infected bytes, as read", clean = "clean bytes, same size!";
    const std::string host = drives.MakeFile('C', "dir/found.exe", infected);
    const int writer = ::open(host.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    auto save = std::make_unique<HeldWrite>(writer, clean, 0);
    ASSERT_TRUE(save->Holding());
    std::vector<unsigned char> buffer(100);
    win::FoundFile found;
    std::error_code error;
    ASSERT_EQ(win::ReadFile("C:\\dir\\found.exe", buffer, found, error), infected.size());
    ASSERT_TRUE(found.Settled);
    // The save ends a moment after the deletion began, as a slow disk lets it.
    std::thread ends([&save] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        save->Release();
    });
    ExpectedBytes sameContent(infected);
    EXPECT_FALSE(win::DeleteFoundFile(found, sameContent, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::device_or_resource_busy)) << error.message();
    ends.join();
    ::close(writer);
    EXPECT_EQ(ReadHostFile(host), clean);
    ExpectNothingLeftBehind(drives.Host('C', "dir"));
}

// Open for writing is writing, for all the deletion can tell: a program may hold the file
// mapped and store into it at any moment.
TEST(WinDelete, AFileHeldOpenForWritingIsKept)
{
    TempDrives drives("C");
    const std::string infected = "infected bytes, as read";
    Found found(drives, infected);
    const int writer = ::open(found.host.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ExpectedBytes sameContent(infected);
    std::error_code error;
    EXPECT_FALSE(win::DeleteFoundFile(found.file, sameContent, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::device_or_resource_busy)) << error.message();
    ::close(writer);
    EXPECT_TRUE(Exists(found.host));

    // Once the writer has gone, the bytes decide.
    EXPECT_TRUE(win::DeleteFoundFile(found.file, sameContent, error)) << error.message();
    EXPECT_FALSE(Exists(found.host));
}

// Another program renames a clean file over the name at the last moment, after the deletion
// made sure of the file and before it takes the name: the clean file must stay.
TEST(WinDelete, AFileRenamedOverTheNameAtTheLastMomentStays)
{
    TempDrives drives("C");
    const std::string infected = "infected bytes, as read", clean = "a clean file saved over it";
    Found found(drives, infected);
    const std::string saved = drives.MakeFile('C', "dir/found.exe.tmp", clean);
    win::detail::beforeNameTakenForTests = [&] { ASSERT_EQ(::rename(saved.c_str(), found.host.c_str()), 0); };
    ExpectedBytes sameContent(infected);
    std::error_code error;
    EXPECT_FALSE(win::DeleteFoundFile(found.file, sameContent, error));
    win::detail::beforeNameTakenForTests = nullptr;
    EXPECT_EQ(error.value(), ESTALE) << error.message();
    EXPECT_EQ(ReadHostFile(found.host), clean);
    ExpectNothingLeftBehind(drives.Host('C', "dir"));
}

// The check's read meets a file whose permissions change all the time (a tool fixing them in a
// loop): its times never hold still over a pass, but its bytes do, and they are what was read.
TEST(WinDelete, AFileWhosePermissionsChangeInEveryPassGoesOnItsBytes)
{
    TempDrives drives("C");
    const std::string infected(300000, 'v');
    const std::string host = drives.MakeFile('C', "dir/found.exe", infected);
    // Every block read moves the change time, in every pass.
    class Chmodding : public ExpectedBytes {
    public:
        Chmodding(std::string expected, std::string host) : ExpectedBytes(std::move(expected)), host_(std::move(host)) {}
        void PassBegins() override
        {
            ++passes;
            ExpectedBytes::PassBegins();
            last_ = now_;
            now_.clear();
        }
        void Landed(std::span<const unsigned char> bytes) override
        {
            ExpectedBytes::Landed(bytes);
            now_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ::chmod(host_.c_str(), (mode_ ^= 020) | 0600);
        }
        bool PassRepeatsLast() override { return passes > 1 && now_ == last_; }
        int passes = 0;

    private:
        std::string host_, last_, now_;
        mode_t mode_ = 0644;
    } chmodding(infected, host);
    std::vector<unsigned char> buffer(infected.size() + 1);
    win::FoundFile found;
    std::error_code error;
    ASSERT_EQ(win::ReadFile("C:\\dir\\found.exe", buffer, chmodding, found, error), infected.size());
    EXPECT_TRUE(found.Settled);
    EXPECT_EQ(chmodding.passes, 2);
    EXPECT_TRUE(win::DeleteFoundFile(found, chmodding, error)) << error.message();
    EXPECT_FALSE(Exists(host));
    ExpectNothingLeftBehind(drives.Host('C', "dir"));
}

// What a deletion does to the folder's names is its own, and nobody's news: the changes of its
// folder of the moment are told from those of a folder that only looks like one.
TEST(WinDelete, OnlyTheDeletionsOwnFolderIsItsOwnChange)
{
    TempDrives drives("C");
    const std::string lookalike = ".qwn-0123456789abcdef";
    drives.MakeFile('C', "dir/" + lookalike + "/file", "somebody else's");
    drives.MakeFile('C', "dir/.qwn-0123456789ABCDEF/file", "x");
    const int root = ::open(drives.Host('C').c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const std::string infected = "infected bytes, as read";
    Found found(drives, infected);
    std::vector<std::string> during;
    win::detail::beforeNameTakenForTests = [&] {
        for (const auto& entry : fs::directory_iterator(drives.Host('C', "dir")))
            if (entry.path().filename() != lookalike)
                if (const std::string name = entry.path().filename().string(); name.rfind(".qwn-", 0) == 0)
                    during.push_back(name);
    };
    ExpectedBytes sameContent(infected);
    std::error_code error;
    EXPECT_TRUE(win::DeleteFoundFile(found.file, sameContent, error)) << error.message();
    win::detail::beforeNameTakenForTests = nullptr;
    ASSERT_EQ(during.size(), 2u) << "the look-alikes, and the deletion's own folder";
    const std::string own = during[0] == ".qwn-0123456789ABCDEF" ? during[1] : during[0];
    const struct {
        std::string relative;
        bool own;
    } cases[] = {
        {"dir/" + own + "/file", true},      // gone now, as its news comes
        {"dir/" + own, true},
        {"dir/" + lookalike + "/file", false}, // there, and not made by a deletion
        {"dir/" + lookalike, false},
        {"dir/.qwn-0123456789ABCDEF/file", false},
        {"dir/.qwn-0123/file", false},
        {"dir/found.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(win::detail::IsOwnDeletionChange(root, c.relative), c.own);
    }
    ::close(root);
}

// The walk that stands in for openat2 on kernels without it.
TEST(WinDelete, WalkWithoutLinksRefusesEveryLink)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "a/b/c");
    fs::create_directory_symlink("b", drives.Host('C', "a/link"));
    drives.MakeFile('C', "a/file", "x");
    const int root = ::open(drives.Host('C').c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const struct {
        std::vector<std::string> parts;
        bool opens;
    } cases[] = {
        {{}, true},
        {{"a", "b", "c"}, true},
        {{"a", "link"}, false},
        {{"a", "link", "c"}, false},
        {{"a", "file"}, false},
        {{"a", "missing"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.size());
        std::error_code error;
        const int fd = win::detail::OpenFolderWithoutLinks(root, c.parts, c.parts.size(), error);
        EXPECT_EQ(fd >= 0, c.opens);
        EXPECT_EQ(!error, c.opens);
        if (fd >= 0) {
            struct stat st {}, expected {};
            std::string host = drives.Host('C');
            for (const auto& part : c.parts)
                host += "/" + part;
            ASSERT_EQ(::fstat(fd, &st), 0);
            ASSERT_EQ(::stat(host.c_str(), &expected), 0);
            EXPECT_EQ(st.st_ino, expected.st_ino);
            ::close(fd);
        }
    }
    ::close(root);
}

} // namespace
