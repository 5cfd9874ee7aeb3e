// Deletion: regular files only, never read-only ones, never through a symbolic link.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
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
