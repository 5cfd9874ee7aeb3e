// Drive table, Windows-form path translation and the per-drive current folder.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sets QWN_DRIVES for one test and puts the table back afterwards.
class DriveSpec {
public:
    // Saves any current QWN_DRIVES value, then sets or unsets the variable and reloads the table
    // so the test's lookups see the new spec. A null spec unsets the variable, which gives the
    // default table.
    explicit DriveSpec(const char* spec)
    {
        // The value is copied before setenv runs, because the pointer from getenv may not stay
        // valid once the environment is changed.
        if (const char* saved = std::getenv("QWN_DRIVES"))
            saved_ = saved;
        if (spec != nullptr)
            ::setenv("QWN_DRIVES", spec, 1);
        else
            ::unsetenv("QWN_DRIVES");
        win::ReloadDriveTable();
    }
    // Puts back the saved value, or removes the variable if none was set, and reloads again so
    // later tests see the table as it was before.
    ~DriveSpec()
    {
        if (saved_)
            ::setenv("QWN_DRIVES", saved_->c_str(), 1);
        else
            ::unsetenv("QWN_DRIVES");
        win::ReloadDriveTable();
    }

private:
    // Empty when QWN_DRIVES was unset, which the destructor must tell apart from a variable set to
    // an empty string.
    std::optional<std::string> saved_;
};

// A Windows-form input and the host path it must give, or nullopt when the translation must fail.
struct HostCase {
    const char* windows;
    std::optional<std::string> host;
};

// Drive letters match in either case. Runs of backslashes collapse, trailing separators drop, and
// "." and ".." fold. For example, "C:\\a\\..\\b" enters a, climbs back, then enters b, giving
// /srv/data/b. A path with no drive is taken from the host root. An unmapped drive, a relative
// path with no drive, an empty string, or a non-letter drive gives nullopt.
TEST(WinPaths, WindowsFormToHost)
{
    DriveSpec spec("c=/srv/data;D=/media/usb");
    const HostCase cases[] = {
        {"C:\\a\\b", "/srv/data/a/b"},
        {"c:\\a\\b", "/srv/data/a/b"},
        {"C:\\a\\\\b\\\\\\c", "/srv/data/a/b/c"},
        {"C:\\\\a", "/srv/data/a"},
        {"C:\\", "/srv/data"},
        {"C:\\\\", "/srv/data"},
        {"C:\\a\\", "/srv/data/a"},
        {"C:", "/srv/data"},
        {"C:rel\\x", "/srv/data/rel/x"},
        {"C:\\a\\.\\b", "/srv/data/a/b"},
        {"C:\\a\\..\\b", "/srv/data/b"},
        // ".." stops at the drive root, as on Windows; it never leaves the drive.
        {"C:\\..\\..\\etc\\passwd", "/srv/data/etc/passwd"},
        {"D:\\dir\\Name With Space.TXT", "/media/usb/dir/Name With Space.TXT"},
        {"D:\\caf\xe9\\\xff", "/media/usb/caf\xe9/\xff"},
        {"C:\\*.*", "/srv/data/*.*"},
        {"\\a\\b", "/a/b"},
        {"\\\\a\\b", "/a/b"},
        {"\\", "/"},
        {"E:\\x", std::nullopt},
        {"e:", std::nullopt},
        {"rel\\x", std::nullopt},
        {"", std::nullopt},
        {"1:\\x", std::nullopt},
        {":\\x", std::nullopt},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(win::HostPath(c.windows), c.host);
    }
}

// A host path picks the drive whose root is the longest prefix ending at a path boundary. So
// /srv/data/a/b is D:\\a\\b rather than C:\\srv\\data\\a\\b, while /srv/database only shares "/"
// and stays on C.
TEST(WinPaths, HostToWindowsFormTakesTheLongestRoot)
{
    DriveSpec spec("c=/;d=/srv/data;e=/media/usb");
    const std::pair<const char*, const char*> cases[] = {
        {"/", "C:\\"},
        {"/etc/passwd", "C:\\etc\\passwd"},
        {"/srv/data", "D:\\"},
        {"/srv/data/", "D:\\"},
        {"/srv/data/a/b", "D:\\a\\b"},
        {"/srv//data//a", "D:\\a"},
        {"/srv/database", "C:\\srv\\database"},
        {"/media/usb/x", "E:\\x"},
    };
    for (const auto& [host, windows] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(win::WindowsPath(host), windows);
    }
}

// A path that no drive root holds is written with a leading backslash and no drive.
TEST(WinPaths, HostOutsideEveryDriveIsWrittenWithoutDrive)
{
    DriveSpec spec("d=/srv/data");
    EXPECT_EQ(win::WindowsPath("/etc/passwd"), "\\etc\\passwd");
    EXPECT_EQ(win::WindowsPath("/srv/database"), "\\srv\\database");
    EXPECT_EQ(win::WindowsPath("/srv/data/x"), "D:\\x");
    // The form written outside every drive reads back to the same host path.
    EXPECT_EQ(win::HostPath(win::WindowsPath("/etc/passwd")), "/etc/passwd");
}

// Items are separated by semicolons. Empty items, items without "=", keys that are not one letter,
// and empty or relative roots are skipped, and the rest still load. Roots lose trailing and
// doubled slashes, so /media/usb/ becomes /media/usb and /f//g becomes /f/g. E, which is not given
// a valid root here, stays unmapped.
TEST(WinPaths, DriveSpecReplacesTheWholeTableAndSkipsBadItems)
{
    DriveSpec spec(";c=/srv/data;;D=/media/usb/;bogus;1=/x;e=relative;F=/f//g;=/;g=;h/=/h;Z=/z");
    const std::pair<char, std::optional<std::string>> cases[] = {
        {'c', "/srv/data"}, {'C', "/srv/data"}, {'d', "/media/usb"}, {'F', "/f/g"}, {'z', "/z"},
        {'A', std::nullopt}, {'B', std::nullopt}, {'E', std::nullopt}, {'G', std::nullopt},
        {'H', std::nullopt}, {'1', std::nullopt}, {'?', std::nullopt},
    };
    for (const auto& [letter, root] : cases) {
        SCOPED_TRACE(std::string(1, letter));
        EXPECT_EQ(win::DriveRoot(letter), root);
    }
}

// An empty spec is not the same as an unset one: it leaves no drives at all, not even C.
TEST(WinPaths, EmptyDriveSpecLeavesNoDrive)
{
    DriveSpec spec("");
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        EXPECT_FALSE(win::DriveRoot(letter)) << letter;
    EXPECT_FALSE(win::HostPath("C:\\x"));
}

// The expected list keeps lines in file order and drops proc, tmpfs, nfs4 and the host root "/".
// It turns \040 into a space and keeps /data once although two lines mount it. It finds the
// file-system type after the "-" even when optional fields such as shared:5 come first, and it
// skips lines that are too short to parse.
TEST(WinPaths, MountTableYieldsLocalDisksInOrder)
{
    const char* mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "28 27 0:25 / /tmp rw - tmpfs tmpfs rw\n"
        "29 27 8:1 / /media/usb\\040stick rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
        "30 27 8:2 / /data rw master:1 shared:7 - xfs /dev/sdc1 rw\n"
        "31 27 8:2 / /data rw - xfs /dev/sdc1 rw\n"
        "32 27 8:3 /sub /srv rw - btrfs /dev/sdd1 rw\n"
        "33 27 0:40 / /net rw - nfs4 server:/x rw\n"
        "34 27 8:5 / /win rw - ntfs3 /dev/sde1 rw\n"
        "35 27 8:6 / /old rw - ext2 /dev/sdf1 rw\n"
        "garbage line\n"
        "36 27 8:7 / /short - \n"
        "37 27 8:8 / /flash rw - f2fs /dev/sdg1 rw\n"
        "38 27 8:9 / /cam rw - exfat /dev/sdh1 rw\n";
    const std::vector<std::string> expected = {"/media/usb stick", "/data", "/srv", "/win", "/old",
                                               "/flash", "/cam"};
    EXPECT_EQ(win::detail::LocalDiskMounts(mountinfo), expected);
}

// With QWN_DRIVES unset, C is the host root, A and B stay unmapped, and letters from D on are
// assigned without holes.
TEST(WinPaths, DefaultTableStartsWithTheHostRootAsC)
{
    DriveSpec spec(nullptr);
    EXPECT_EQ(win::DriveRoot('C'), "/");
    EXPECT_FALSE(win::DriveRoot('A'));
    EXPECT_FALSE(win::DriveRoot('B'));
    // D:, E:, ... follow without gaps, each a distinct folder other than "/".
    std::vector<std::string> seen;
    // Set at the first unmapped letter; any mapped letter after it fails the check.
    bool gap = false;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const auto root = win::DriveRoot(letter);
        if (!root) {
            gap = true;
            continue;
        }
        EXPECT_FALSE(gap) << letter;
        EXPECT_NE(*root, "/");
        // Each default root must exist on this host and be a directory.
        struct stat st {};
        EXPECT_TRUE(::stat(root->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << *root;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), *root), 0) << *root;
        seen.push_back(*root);
    }
}

// Each drive keeps its own remembered folder, and the process's working directory, read before and
// after, must not move.
TEST(WinCurrentFolder, EachDriveKeepsItsOwnAndTheHostsIsUntouched)
{
    TempDrives drives("CD");
    drives.MakeFolder('C', "sub/deeper");
    drives.MakeFolder('D', "other");
    char hostBefore[PATH_MAX];
    ASSERT_NE(::getcwd(hostBefore, sizeof hostBefore), nullptr);

    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\");
    ASSERT_TRUE(win::SetCurrentDirectory("C:\\sub"));
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\sub");
    // "C:" alone resolves to C's remembered folder, and "C:deeper" is resolved relative to it.
    EXPECT_EQ(win::HostPath("C:"), drives.Host('C', "sub"));
    EXPECT_EQ(win::HostPath("C:deeper"), drives.Host('C', "sub/deeper"));

    ASSERT_TRUE(win::SetCurrentDirectory("d:\\other"));
    EXPECT_EQ(win::GetCurrentDirectory(), "D:\\other");
    // Drive C: remembers its own folder while D: is current.
    EXPECT_EQ(win::HostPath("C:"), drives.Host('C', "sub"));
    // "C:" with no path returns to the folder C remembered, not to its root.
    ASSERT_TRUE(win::SetCurrentDirectory("C:"));
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\sub");
    ASSERT_TRUE(win::SetCurrentDirectory("C:deeper"));
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\sub\\deeper");
    // A host path written without drive lands on the drive that holds it.
    ASSERT_TRUE(win::SetCurrentDirectory(win::WindowsPath(drives.Host('D'))));
    EXPECT_EQ(win::GetCurrentDirectory(), "D:\\");

    char hostAfter[PATH_MAX];
    ASSERT_NE(::getcwd(hostAfter, sizeof hostAfter), nullptr);
    EXPECT_STREQ(hostBefore, hostAfter);

    // Reloading the table drops the remembered folders: C is back at its root.
    win::ReloadDriveTable();
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\");
    EXPECT_EQ(win::HostPath("C:"), drives.Host('C'));
}

// The failing inputs are a missing folder, a file, a drive whose root does not exist (Q), an
// unmapped drive (E), a bare relative name, an empty string and a driveless path absent from the
// host. Each must return false and leave the current folder as it was.
TEST(WinCurrentFolder, FailuresChangeNothing)
{
    TempDrives drives("C", "q=/no/such/folder/anywhere");
    drives.MakeFolder('C', "sub");
    drives.MakeFile('C', "file.txt", "x");
    ASSERT_TRUE(win::SetCurrentDirectory("C:\\sub"));
    const char* failing[] = {"C:\\missing", "C:\\file.txt", "Q:", "Q:\\", "E:", "sub", "", "\\no\\such\\place"};
    for (const char* path : failing) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(win::SetCurrentDirectory(path));
        EXPECT_EQ(win::GetCurrentDirectory(), "C:\\sub");
    }
    // A drive is ready exactly when it is mapped and its folder can be entered.
    EXPECT_TRUE(win::SetCurrentDirectory("C:"));
}

// Four readers check lookups in all three directions while the main thread reloads the table 200
// times. A lookup that sees a missing or different root counts as wrong.
TEST(WinPaths, TableReadsAreSafeWhileItIsReloaded)
{
    TempDrives drives("CD");
    const std::string c = drives.Host('C');
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // done is atomic, so the readers see the main thread's store and leave the loop.
            while (!done) {
                if (win::DriveRoot('C') != c || win::HostPath("C:\\x") != c + "/x")
                    ++wrong;
                if (win::WindowsPath(c + "/x") != "C:\\x")
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        win::ReloadDriveTable();
    // Readers stop only after every reload, and they are joined before wrong is read.
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
}

// ---- Host names in Windows form -------------------------------------------------------------

const std::string Carried = "\xEF\x81\x9C"; // U+F05C, the carrier of "\"
// A carrier or a quote already present in a host name gets a Quote in front, so it stays distinct
// from a carried backslash. For example, a lone Quote becomes Quote Quote.
const std::string Quote = "\xEF\x80\x80";   // U+F000

// Every host name has one Windows form that holds no separator, drive colon or wildcard, and
// comes back from it byte for byte.
TEST(WinNames, HostNamesAndTheirWindowsForms)
{
    // Each case is checked both ways. For "quote before a carrier", the Quote is doubled and the
    // Carried gets its own Quote, giving Quote Quote Quote Carried. Incomplete byte sequences pass
    // through unchanged.
    const struct {
        const char* what;
        std::string host;
        std::string windows;
    } cases[] = {
        {"plain name", "sample.com", "sample.com"},
        {"backslash inside", "evil\\x.com", "evil" + Carried + "x.com"},
        {"climb out of the folder", "..\\keep\\sample.com", ".." + Carried + "keep" + Carried + "sample.com"},
        {"folder named backslash", "\\", Carried},
        {"parent of itself", "x\\..", "x" + Carried + ".."},
        {"drive colon", "c:x", "c\xEF\x80\xBAx"},
        {"wildcards", "*?", "\xEF\x80\xAA\xEF\x80\xBF"},
        {"the carrier itself", Carried + "name", Quote + Carried + "name"},
        {"the quote itself", Quote, Quote + Quote},
        {"quote before a carrier", Quote + Carried, Quote + Quote + Quote + Carried},
        {"bytes of no character", "\xEF\x81", "\xEF\x81"},
        {"backslash after a lead byte", "\xEF\x81\\", "\xEF\x81" + Carried},
        {"lone carrier bytes around a dot", "\x81\x9C.", "\x81\x9C."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win::WindowsName(c.host), c.windows);
        EXPECT_EQ(win::HostName(c.windows), c.host);
    }
}

// Random names from the bytes that matter: each round-trips, and no two share a form.
TEST(WinNames, RandomNamesRoundTripAndStayApart)
{
    // The reserved characters, the carrier, the quote and pieces of their byte sequences, so that
    // joined tokens hit cases such as a lead byte followed by a backslash.
    const std::vector<std::string> tokens = {"\\", ":", "*", "?", ".", "a", Carried, Quote, "\xEF\x80\xBA",
                                             "\xEF", "\x80", "\x81", "\x9C", "\xBA", "\xEF\x80", "\xEF\x81"};
    std::map<std::string, std::string> hostOf;
    // A fixed seed for the linear congruential steps makes the 20000 names the same on every run.
    unsigned seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string host;
        // Each name is 1 to 6 tokens, drawn from the generator's bits above 16.
        const int length = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 6;
        for (int j = 0; j < length; ++j)
            host += tokens[((seed = seed * 1103515245u + 12345u) >> 16) % tokens.size()];
        const std::string windows = win::WindowsName(host);
        ASSERT_EQ(win::HostName(windows), host);
        ASSERT_EQ(windows.find_first_of("\\:*?"), std::string::npos) << host;
        // Maps each form to the first host name seen. A different host name with the same form
        // would mean the form cannot be turned back.
        const auto [it, fresh] = hostOf.emplace(windows, host);
        ASSERT_TRUE(fresh || it->second == host) << "two names share " << windows;
    }
}

// Paths carry each part in its Windows form, both ways, and a link in a host path that
// enters the programs, or in a drive root, is resolved once there.
TEST(WinPaths, HostileNamesAndLinksInPaths)
{
    // A host folder whose name holds a backslash is reached only through its carried form. The
    // plain backslash form names two nested folders, which do not exist.
    TempDrives drives("C");
    drives.MakeFolder('C', "real/evil\\dir");
    const std::string link = drives.Base() + "/link-to-c";
    // A link outside the drive that points at C's root.
    ASSERT_EQ(::symlink(drives.Host('C').c_str(), link.c_str()), 0);
    EXPECT_EQ(win::WindowsPath(drives.Host('C', "real/evil\\dir")), "C:\\real\\evil" + Carried + "dir");
    EXPECT_EQ(win::HostPath("C:\\real\\evil" + Carried + "dir"), drives.Host('C', "real/evil\\dir"));
    EXPECT_TRUE(win::DirectoryExists("C:\\real\\evil" + Carried + "dir"));
    EXPECT_FALSE(win::DirectoryExists("C:\\real\\evil\\dir"));
    // A host path through the link resolves to drive C even though its last part does not exist
    // yet.
    EXPECT_EQ(win::WindowsPath(link + "/real/not-yet-there"), "C:\\real\\not-yet-there");

    // A drive root given through the link resolves to its target, so D's root equals C's host
    // folder.
    DriveSpec spec(("d=" + link).c_str());
    EXPECT_EQ(win::DriveRoot('D'), drives.Host('C'));
}

} // namespace
