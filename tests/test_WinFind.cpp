// Wildcard matching and folder listings with their attributes and filter.

#include "platform/win/Win.h"
#include "tests/support/HostFiles.h"
#include "tests/support/PrivateFileSystem.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

// ---- Listings of an unchanged folder, from what its last reading found ---------------------------

// The names a listing of the folder by the mask yields, each in Windows form.
std::vector<std::string> Listed(const std::string& windowsFolder, const std::string& mask,
                                win::FindHandle::Limit limit = win::FindHandle::Limit::None)
{
    std::error_code error;
    const win::Folder folder = win::Folder::Open(windowsFolder, error);
    EXPECT_TRUE(folder.Valid()) << windowsFolder << ": " << error.message();
    win::FindHandle find(&folder, mask, 0x3F, limit);
    std::vector<std::string> names;
    for (FindEntry entry; find.Next(entry);)
        names.push_back(entry.Name);
    return names;
}

// The same, read here with readdir, as the host names it: the dot entries that match, then every
// entry whose Windows form matches, in the order readdir gives them.
std::vector<std::string> ReadHere(const std::string& hostFolder, const std::string& mask, bool foldersOnly = false)
{
    std::vector<std::string> names;
    for (const char* dot : {".", ".."})
        if (win::WildcardMatch(mask, dot))
            names.push_back(dot);
    DIR* dir = ::opendir(hostFolder.c_str());
    EXPECT_NE(dir, nullptr) << hostFolder;
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string host = entry->d_name;
        if (host == "." || host == ".." || (foldersOnly && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        const std::string name = win::WindowsName(host);
        if (win::WildcardMatch(mask, name))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Once this has returned, the folder's last change lies more than a step of the file system's
// clock behind, however busy the machine: what a reading finds from now on may be kept.
void LetTheFolderSettle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The folder t of drive C: with names that differ only in letter case, names that hold the bytes
// with a meaning in Windows-form paths, and every kind of entry.
class WinListingRecord : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "tmpfs") {
            own_.emplace();
            if (own_->Folder().empty())
                GTEST_SKIP() << own_->Reason();
        }
        drives_.emplace("C", "", own_ ? own_->Folder() : "");
        for (const char* name : {"report.txt", "Report.TXT", "REPORT.txt", "report.txt.bak", "xreport.txt",
                                 "1234-567", "a\\b.txt", "A\\B.TXT", "caf\xc3\xa9", "CAF\xc3\x89",
                                 "\xEF\x81\x9Cquoted.txt", "other.txt", "plain"})
            drives_->MakeFile('C', std::string("t/") + name, "x");
        for (const char* folder : {"Sub", "sub", "SUB.d"})
            drives_->MakeFolder('C', std::string("t/") + folder);
        ASSERT_EQ(::mkfifo((Host() + "/Pipe.txt").c_str(), 0644), 0);
        fs::create_symlink("report.txt", Host() + "/LINK.txt");
    }

    std::string Host() const { return drives_->Host('C', "t"); }
    std::string Windows() const { return drives_->Windows('C', "t"); }

    std::optional<PrivateFileSystem> own_;
    std::optional<TempDrives> drives_;
};

// Masks without wildcards find what the listing finds: every name that is the mask's but for
// ASCII letter case, and only those, in the listing's order; and an unchanged folder is read once
// for all of them.
TEST_P(WinListingRecord, AMaskWithoutWildcardsFindsWhatTheWholeListingFinds)
{
    LetTheFolderSettle();
    const std::size_t readsBefore = win::FolderReads();
    EXPECT_EQ(Listed(Windows(), "*"), ReadHere(Host(), "*"));
    const struct {
        std::string mask;
        std::size_t found;
    } cases[] = {
        {"report.txt", 3},
        {"REPORT.TXT", 3},
        {"1234-567", 1},
        {win::WindowsName("a\\b.txt"), 2},
        {win::WindowsName("A\\b.Txt"), 2},
        {"caf\xc3\xa9", 1}, // other bytes than ASCII letters do not fold
        {win::WindowsName("\xEF\x81\x9CQuoted.TXT"), 1},
        {"\xEF\x81\x9Cquoted.txt", 0}, // the host name's own form, which no Windows form is
        {"\xEF\x80\x80x", 0},
        {"sub", 2},
        {"pipe.txt", 1},
        {"link.txt", 1},
        {"report.txt.", 0},
        {"report", 0},
        {".", 1},
        {"..", 1},
        {"nothing-like-it", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const std::vector<std::string> expected = ReadHere(Host(), c.mask);
        EXPECT_EQ(expected.size(), c.found) << "the case is not what it says";
        EXPECT_EQ(Listed(Windows(), c.mask), expected);
        EXPECT_EQ(Listed(Windows(), c.mask, win::FindHandle::Limit::Folders), ReadHere(Host(), c.mask, true));
    }
    EXPECT_EQ(Listed(Windows(), "*.*", win::FindHandle::Limit::Folders), ReadHere(Host(), "*.*", true));
    EXPECT_EQ(Listed(Windows(), "r*.TXT"), ReadHere(Host(), "r*.TXT"));
    EXPECT_EQ(win::FolderReads(), readsBefore + 1) << "an unchanged folder is read once";
}

// Whatever changes in the folder after a reading was kept, the next listing shows the folder as
// it is now.
TEST_P(WinListingRecord, EveryChangeOfTheFolderIsSeenByTheNextListing)
{
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a name that differs only in letter case made", [&] { drives_->MakeFile('C', "t/rEpOrT.txt", "n"); }},
        {"a matching file removed", [&] { fs::remove(Host() + "/Report.TXT"); }},
        {"a file renamed to a matching name", [&] { fs::rename(Host() + "/other.txt", Host() + "/RePort.TXT"); }},
        {"a matching file renamed away", [&] { fs::rename(Host() + "/REPORT.txt", Host() + "/away.txt"); }},
        {"a folder of a matching name made", [&] { drives_->MakeFolder('C', "t/RePoRt.TxT"); }},
        {"a file replaced by a folder of its name",
         [&] {
             fs::remove(Host() + "/report.txt");
             fs::create_directory(Host() + "/report.txt");
         }},
        {"a link made in the place of a folder",
         [&] {
             fs::remove(Host() + "/sub");
             fs::create_directory_symlink(Host() + "/Sub", Host() + "/sub");
         }},
        {"a hard link made from elsewhere", [&] { fs::create_hard_link(Host() + "/plain", Host() + "/REPORT.TXT"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LetTheFolderSettle();
        EXPECT_EQ(Listed(Windows(), "report.txt"), ReadHere(Host(), "report.txt"));
        const std::size_t readsBefore = win::FolderReads();
        EXPECT_EQ(Listed(Windows(), "*.*", win::FindHandle::Limit::Folders), ReadHere(Host(), "*.*", true));
        ASSERT_EQ(win::FolderReads(), readsBefore) << "the reading was not kept, so nothing is tested";
        c.change();
        EXPECT_EQ(Listed(Windows(), "report.txt"), ReadHere(Host(), "report.txt"));
        EXPECT_EQ(Listed(Windows(), "*.*", win::FindHandle::Limit::Folders), ReadHere(Host(), "*.*", true));
        EXPECT_EQ(Listed(Windows(), "*"), ReadHere(Host(), "*"));
    }
}

// A folder changed right after it was read, however soon, is read again at the next listing:
// the change is told by the kernel, whatever the folder's times show.
TEST_P(WinListingRecord, AFolderChangedRightAfterItsReadingIsReadAgain)
{
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        drives_->MakeFile('C', "t/made-" + std::to_string(i) + ".txt", "m");
        const std::size_t readsBefore = win::FolderReads();
        EXPECT_EQ(Listed(Windows(), "*"), ReadHere(Host(), "*"));
        drives_->MakeFile('C', "t/MADE-" + std::to_string(i) + ".txt", "m");
        EXPECT_EQ(Listed(Windows(), "made-" + std::to_string(i) + ".txt").size(), 2u);
        EXPECT_EQ(win::FolderReads(), readsBefore + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WinListingRecord, testing::Values("temporary", "tmpfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
