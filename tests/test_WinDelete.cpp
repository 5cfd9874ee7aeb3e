// Deletion: regular files only, never read-only ones, never through a symbolic link.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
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

// A found file is removed while it is as the read found it. When only its change time moved
// (a link, a permission, or a write with its times put back) its bytes decide; any other
// change, or a read that never held still, keeps it.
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
        {"left alone", [](const std::string&) {}, true, false, true, 0},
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
