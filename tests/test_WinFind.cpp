// Wildcard matching and folder listings with their attributes and filter.

#include "platform/win/Win.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using win::FindEntry;

std::vector<FindEntry> List(const std::string& pattern, std::uint32_t filter)
{
    win::FindHandle find(pattern, filter);
    EXPECT_TRUE(find.Valid()) << pattern;
    std::vector<FindEntry> entries;
    FindEntry entry;
    while (find.Next(entry))
        entries.push_back(entry);
    return entries;
}

std::map<std::string, std::uint32_t> ByName(const std::vector<FindEntry>& entries)
{
    std::map<std::string, std::uint32_t> names;
    for (const FindEntry& entry : entries)
        EXPECT_TRUE(names.emplace(entry.Name, entry.Attributes).second) << "listed twice: " << entry.Name;
    return names;
}

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(WinWildcard, MatchesAsWindowsDoes)
{
    const struct {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "file.txt", true},
        {"*.*", "noext", true},
        {"*.*", ".hidden", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "anything.at.all", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.TXT", true},
        {"*.TXT", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"readme.*", "readme", true},
        {"readme.*", "README.md", true},
        {"readme.*", "readmex", false},
        {"file.exe", "FILE.EXE", true},
        {"file.exe", "file.ex", false},
        {"file.exe", "file.exe2", false},
        {"f?le.*", "file.c", true},
        {"f?le.*", "fle.c", false},
        {"??", "ab", true},
        {"??", "abc", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*a", "banana", true},
        {"", "x", false},
        {"caf\xe9.*", "caf\xe9.doc", true},
        // Letter case is ignored for ASCII only; other bytes must be equal.
        {"caf\xc9", "caf\xe9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
        EXPECT_EQ(win::WildcardMatch(c.mask, c.name), c.match);
    }
}

class WinListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        drives.MakeFile('C', "sub/plain.txt", "p");
        drives.MakeFile('C', "sub/.hidden", "h");
        const std::string ro = drives.MakeFile('C', "sub/ro.txt", "r");
        ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
        drives.MakeFolder('C', "sub/dir");
        drives.MakeFolder('C', "sub/.hdir");
        const std::string rodir = drives.MakeFolder('C', "sub/rodir");
        ASSERT_EQ(::chmod(rodir.c_str(), 0555), 0);
        ASSERT_EQ(::mkfifo(drives.Host('C', "sub/pipe").c_str(), 0644), 0);
        fs::create_directory_symlink("dir", drives.Host('C', "sub/dirlink"));
        fs::create_symlink("plain.txt", drives.Host('C', "sub/filelink"));
        fs::create_symlink("nowhere", drives.Host('C', "sub/dangling"));
    }

    TempDrives drives{"C"};
};

TEST_F(WinListing, AttributesOfEveryKindOfEntry)
{
    const auto entries = List("C:\\sub\\*.*", 0x3F);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, ".");
    EXPECT_EQ(entries[1].Name, "..");
    const std::map<std::string, std::uint32_t> expected = {
        {".", 0x10},
        {"..", 0x10},
        {"plain.txt", 0x20},
        {".hidden", 0x22},
        {"ro.txt", 0x21},
        {"dir", 0x10},
        {".hdir", 0x12},
        {"rodir", 0x11},
        {"pipe", 0x04},
        // Links are described as themselves and never followed.
        {"dirlink", 0x404},
        {"filelink", 0x404},
        {"dangling", 0x404},
    };
    EXPECT_EQ(ByName(entries), expected);
}

// Limited to folders: every folder keeps its attributes; files, pipes and links that the
// folder listing names as such are left out.
TEST_F(WinListing, LimitToFoldersListsEveryFolderAsItIs)
{
    win::FindHandle find("C:\\sub\\*.*", 0x3F, win::FindHandle::Limit::Folders);
    ASSERT_TRUE(find.Valid());
    std::vector<FindEntry> entries;
    for (FindEntry entry; find.Next(entry);)
        entries.push_back(entry);
    const std::map<std::string, std::uint32_t> expected = {
        {".", 0x10}, {"..", 0x10}, {"dir", 0x10}, {".hdir", 0x12}, {"rodir", 0x11},
    };
    EXPECT_EQ(ByName(entries), expected);
}

TEST_F(WinListing, FilterLeavesOutWhatItDoesNotName)
{
    using Names = std::map<std::string, std::uint32_t>;
    // Directory alone: plain files and folders, nothing hidden or system.
    EXPECT_EQ(ByName(List("C:\\sub\\*.*", 0x10)),
              (Names{{".", 0x10}, {"..", 0x10}, {"plain.txt", 0x20}, {"ro.txt", 0x21}, {"dir", 0x10}, {"rodir", 0x11}}));
    EXPECT_EQ(ByName(List("C:\\sub\\*.*", 0x00)), (Names{{"plain.txt", 0x20}, {"ro.txt", 0x21}}));
    EXPECT_EQ(ByName(List("C:\\sub\\*.*", 0x02)), (Names{{"plain.txt", 0x20}, {"ro.txt", 0x21}, {".hidden", 0x22}}));
    EXPECT_EQ(ByName(List("C:\\sub\\*.*", 0x04)),
              (Names{{"plain.txt", 0x20}, {"ro.txt", 0x21}, {"pipe", 0x04}, {"dirlink", 0x404}, {"filelink", 0x404},
                     {"dangling", 0x404}}));
}

TEST_F(WinListing, MaskSelectsNames)
{
    using Names = std::map<std::string, std::uint32_t>;
    EXPECT_EQ(ByName(List("C:\\sub\\*.txt", 0x3F)), (Names{{"plain.txt", 0x20}, {"ro.txt", 0x21}}));
    EXPECT_EQ(ByName(List("C:\\sub\\PLAIN.TXT", 0x3F)), (Names{{"plain.txt", 0x20}}));
    EXPECT_EQ(ByName(List("c:\\\\sub\\\\p?ain.*", 0x3F)), (Names{{"plain.txt", 0x20}}));
    EXPECT_EQ(ByName(List("C:\\sub\\nothing-like-this", 0x3F)), Names{});
    // A folder named by its own path is listed from its parent.
    EXPECT_EQ(ByName(List("C:\\sub", 0x3F)), (Names{{"sub", 0x10}}));
}

TEST_F(WinListing, FolderThatCannotBeListedGivesAnInvalidHandle)
{
    const char* patterns[] = {"C:\\missing\\*.*", "C:\\sub\\plain.txt\\*.*", "E:\\*.*", "*.*", "C:\\sub\\"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        win::FindHandle find(pattern, 0x3F);
        EXPECT_FALSE(find.Valid());
        FindEntry entry;
        EXPECT_FALSE(find.Next(entry));
    }
}

TEST_F(WinListing, DriveRootListsNoDotEntries)
{
    drives.MakeFile('C', "top.txt", "t");
    using Names = std::map<std::string, std::uint32_t>;
    EXPECT_EQ(ByName(List("C:\\*.*", 0x3F)), (Names{{"top.txt", 0x20}, {"sub", 0x10}}));
    // "C:" is the drive's current folder, here its root.
    EXPECT_EQ(ByName(List("C:*.*", 0x3F)), (Names{{"top.txt", 0x20}, {"sub", 0x10}}));
    ASSERT_TRUE(win::SetCurrentDirectory("C:\\sub"));
    EXPECT_EQ(ByName(List("C:*.txt", 0x3F)), (Names{{"plain.txt", 0x20}, {"ro.txt", 0x21}}));
}

TEST_F(WinListing, DotEntryCarriesTheFoldersOwnAttributes)
{
    drives.MakeFile('C', "sub/rodir/inside.txt", "i");
    ASSERT_EQ(::chmod(drives.Host('C', "sub/rodir/inside.txt").c_str(), 0644), 0);
    const auto names = ByName(List("C:\\sub\\rodir\\*.*", 0x3F));
    EXPECT_EQ(names.at("."), 0x11u);
    EXPECT_EQ(names.at(".."), 0x10u);
    EXPECT_EQ(names.at("inside.txt"), 0x20u);
}

TEST_F(WinListing, HandleHoldsNoDescriptor)
{
    const int before = OpenDescriptors();
    {
        win::FindHandle outer("C:\\sub\\*.*", 0x3F);
        win::FindHandle inner("C:\\sub\\dir\\*.*", 0x3F);
        ASSERT_TRUE(outer.Valid() && inner.Valid());
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A mount point needs a mounted folder inside a drive; /proc inside C: = "/" is one when the
// process sees a separate /proc.
TEST(WinListingMounts, MountPointIsAReparsePoint)
{
    const char* saved = std::getenv("QWN_DRIVES");
    const std::string savedText = saved != nullptr ? saved : "";
    ::setenv("QWN_DRIVES", "c=/", 1);
    win::ReloadDriveTable();
    struct stat root {}, proc {};
    const bool separate = ::stat("/", &root) == 0 && ::stat("/proc", &proc) == 0 && root.st_dev != proc.st_dev;
    std::map<std::string, std::uint32_t> names;
    if (separate)
        names = ByName(List("C:\\*.*", 0x3F));
    if (saved != nullptr)
        ::setenv("QWN_DRIVES", savedText.c_str(), 1);
    else
        ::unsetenv("QWN_DRIVES");
    win::ReloadDriveTable();
    if (!separate)
        GTEST_SKIP() << "/proc is not a separate mount here, so no mount point is visible to test with";
    ASSERT_EQ(names.count("proc"), 1u);
    // /proc is also read-only (0555), which adds 0x01.
    EXPECT_EQ(names.at("proc") & 0x410u, 0x410u);
    // A plain folder of the root file system is no mount point.
    if (names.count("etc") != 0 && ::stat("/etc", &proc) == 0 && proc.st_dev == root.st_dev) {
        EXPECT_EQ(names.at("etc") & 0x400u, 0u);
    }
}

} // namespace
