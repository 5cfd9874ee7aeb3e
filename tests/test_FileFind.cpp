// The file walker on temporary trees mapped as drives.

#include "components/FileFind.h"
#include "platform/vcl/Threads.h"
#include "platform/win/Win.h"
#include "tests/support/DeepTrees.h"
#include "tests/support/Fifo.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Binds every event of a walker and writes what it sees, in order, as "drive C",
// "dir C:\x" and "match C:\x\y".
struct Recorder {
    explicit Recorder(TFileFind& find) : ff(find)
    {
        ff.OnChangeDrive = [this](TObject* sender, char drive) {
            EXPECT_EQ(sender, &ff);
            log.push_back(std::string("drive ") + drive);
        };
        ff.OnChangeDirectory = [this](TObject*, TFileName folder) { log.push_back("dir " + folder); };
        ff.OnMatch = [this](TObject* sender) {
            EXPECT_EQ(sender, &ff);
            log.push_back("match " + ff.LastMatch());
            matches.push_back(ff.LastMatch());
            if (onMatch)
                onMatch();
        };
    }

    std::set<std::string> MatchSet() const { return {matches.begin(), matches.end()}; }
    Log Filtered(const std::string& prefix) const
    {
        Log out;
        for (const auto& line : log)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    TFileFind& ff;
    Log log;
    std::vector<std::string> matches;
    std::function<void()> onMatch;
};


// Folder paths without their closing separators: "C:\\" is "C:", "C:\\dir\\" is "C:\\dir".
std::string Trimmed(std::string path)
{
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

std::string Parent(const std::string& path)
{
    const std::string trimmed = Trimmed(path);
    return Trimmed(trimmed.substr(0, trimmed.find_last_of('\\')));
}

// Folders are entered depth first (each one's parent is on the path walked so far) and each
// reported entry belongs to the folder entered last: a folder's own entries come before
// its sub-folders.
void ExpectDepthFirst(const Log& log)
{
    std::vector<std::string> path;
    for (const std::string& line : log) {
        if (line.rfind("dir ", 0) == 0) {
            const std::string folder = Trimmed(line.substr(4));
            if (!path.empty()) {
                while (!path.empty() && path.back() != Parent(folder))
                    path.pop_back();
                EXPECT_FALSE(path.empty()) << "entered " << folder << " off the walked path";
            }
            path.push_back(folder);
        } else if (line.rfind("match ", 0) == 0) {
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(Parent(line.substr(6)), path.back()) << line;
        }
    }
}

TEST(FileFind, ConstructorDefaults)
{
    TComponent owner;
    TFileFind ff(&owner);
    EXPECT_EQ(ff.Owner(), &owner);
    EXPECT_TRUE(ff.StopOnFirstMatch);
    EXPECT_EQ(ff.SearchScope, ssEntireDisk);
    EXPECT_TRUE(ff.DriveList.empty());
    EXPECT_TRUE(ff.FileName.empty());
    EXPECT_TRUE(ff.LastMatch().empty());
    EXPECT_FALSE(ff.OnMatch || ff.OnChangeDrive || ff.OnChangeDirectory || ff.OnStop);
    EXPECT_EQ(static_cast<int>(ssEntireDisk), 0);
    EXPECT_EQ(static_cast<int>(ssCurrentDir), 1);
    EXPECT_EQ(static_cast<int>(ssCurrentDirAndBelow), 2);
    EXPECT_EQ(sizeof(TSearchScope), 1u);
}

TEST(FileFind, JoinPathAddsOneSeparatorOnly)
{
    EXPECT_EQ(JoinPath("C:\\dir", "a.txt"), "C:\\dir\\a.txt");
    EXPECT_EQ(JoinPath("C:\\", "a.txt"), "C:\\a.txt");
    EXPECT_EQ(JoinPath("C:", "a.txt"), "C:\\a.txt");
    EXPECT_EQ(JoinPath("C:\\\\", "a.txt"), "C:\\\\a.txt");
    EXPECT_EQ(JoinPath("c:\\x\\", "*.*"), "c:\\x\\*.*");
}

TEST(FileFind, DriveReadyNeedsAMappedFolderThatCanBeEntered)
{
    TempDrives drives("C", "q=/no/such/folder");
    EXPECT_TRUE(DriveReady('C'));
    EXPECT_TRUE(DriveReady('c'));
    EXPECT_FALSE(DriveReady('Q'));
    EXPECT_FALSE(DriveReady('D'));
    EXPECT_FALSE(DriveReady('1'));
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\");
}

TEST(FileFind, DriveBranchTestsAToZAndPassesUnreadyDrivesSilently)
{
    TempDrives drives("CE", "q=/no/such/folder");
    drives.MakeFile('C', "a.txt");
    drives.MakeFile('E', "b.txt");
    TFileFind ff;
    ff.FileName = "*.*";
    ff.StopOnFirstMatch = false;
    Recorder rec(ff);
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"drive C", "dir C:\\", "match C:\\a.txt", "drive E", "dir E:\\", "match E:\\b.txt"}));
    EXPECT_EQ(ff.DriveList, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(ff.LastMatch(), "E:\\b.txt");
    // The current folder stays on the last drive that tested ready.
    EXPECT_EQ(win::GetCurrentDirectory(), "E:\\");
}

TEST(FileFind, LowerCaseDriveLettersKeepTheirCaseInPaths)
{
    TempDrives drives("CD");
    drives.MakeFile('C', "a.txt");
    drives.MakeFile('D', "b.txt");
    TFileFind ff;
    ff.FileName = "*.*";
    ff.StopOnFirstMatch = false;
    ff.DriveList = "d1c";
    Recorder rec(ff);
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"drive D", "dir d:\\", "match d:\\b.txt", "drive C", "dir c:\\", "match c:\\a.txt"}));
    EXPECT_EQ(ff.DriveList, "d1c");
}

class FileFindTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        drives.MakeFile('C', "top.txt");
        drives.MakeFile('C', "dir/file.exe", "1");
        drives.MakeFile('C', "dir/other.txt");
        drives.MakeFile('C', "dir/sub/file.exe", "2");
        drives.MakeFile('C', "dir/sub/deeper/FILE.EXE", "3");
        drives.MakeFile('C', "dir/sub/deeper/more.txt");
        drives.MakeFile('C', "dir/sub2/nothing.txt");
        drives.MakeFile('C', "dir/file.exe.bak");
        ff.StopOnFirstMatch = false;
    }

    TempDrives drives{"C"};
    TFileFind ff;
    Recorder rec{ff};
};

TEST_F(FileFindTree, FolderTargetReportsEveryFileDepthFirst)
{
    ff.FileName = "C:\\dir\\*.*";
    ff.Start();
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{
                                  "C:\\dir\\file.exe", "C:\\dir\\other.txt", "C:\\dir\\file.exe.bak",
                                  "C:\\dir\\sub\\file.exe", "C:\\dir\\sub\\deeper\\FILE.EXE",
                                  "C:\\dir\\sub\\deeper\\more.txt", "C:\\dir\\sub2\\nothing.txt"}));
    EXPECT_EQ(rec.matches.size(), 7u);
    EXPECT_EQ(rec.Filtered("dir ").front(), "dir C:\\dir\\");
    EXPECT_EQ(rec.Filtered("dir ").size(), 4u);
    EXPECT_TRUE(rec.Filtered("drive ").empty());
    ExpectDepthFirst(rec.log);
    EXPECT_TRUE(ff.DriveList.empty());
}

TEST_F(FileFindTree, FileTargetAlsoFindsTheSameNameBelow)
{
    drives.MakeFolder('C', "dir/file.exe.d");
    ff.FileName = "C:\\dir\\file.exe";
    ff.Start();
    EXPECT_EQ(rec.matches.front(), "C:\\dir\\file.exe");
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{"C:\\dir\\file.exe", "C:\\dir\\sub\\file.exe",
                                                     "C:\\dir\\sub\\deeper\\FILE.EXE"}));
    EXPECT_EQ(rec.matches.size(), 3u);
    ExpectDepthFirst(rec.log);
}

TEST_F(FileFindTree, FileTargetThatIsGoneStillSearchesBelow)
{
    fs::remove(drives.Host('C', "dir/file.exe"));
    ff.FileName = "C:\\dir\\file.exe";
    ff.Start();
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{"C:\\dir\\sub\\file.exe", "C:\\dir\\sub\\deeper\\FILE.EXE"}));
}

TEST_F(FileFindTree, DoubledSeparatorIsKeptInEveryPath)
{
    ff.FileName = "C:\\\\*.*";
    ff.Start();
    ASSERT_EQ(rec.matches.size(), 8u);
    for (const std::string& match : rec.matches) {
        SCOPED_TRACE(match);
        EXPECT_EQ(match.rfind("C:\\\\", 0), 0u);
        // Only the separator after the drive is doubled.
        EXPECT_EQ(match.find("\\\\", 4), std::string::npos);
        EXPECT_TRUE(win::FileExists(match));
    }
    EXPECT_EQ(rec.MatchSet().count("C:\\\\dir\\sub\\deeper\\FILE.EXE"), 1u);
}

TEST_F(FileFindTree, DriveFolderWithoutSeparatorIsTheRoot)
{
    ASSERT_TRUE(win::SetCurrentDirectory("C:\\dir"));
    ff.FileName = "C:*.txt";
    ff.SearchScope = ssCurrentDir;
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"dir C:", "match C:\\top.txt"}));
}

TEST_F(FileFindTree, CurrentDirScopeStaysInTheFolder)
{
    ff.FileName = "C:\\dir\\*.*";
    ff.SearchScope = ssCurrentDir;
    ff.Start();
    EXPECT_EQ(rec.Filtered("dir "), (Log{"dir C:\\dir\\"}));
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{"C:\\dir\\file.exe", "C:\\dir\\other.txt", "C:\\dir\\file.exe.bak"}));
}

TEST_F(FileFindTree, ScopesInTheDriveBranch)
{
    ff.FileName = "*.txt";
    ff.DriveList = "C";

    ff.SearchScope = ssCurrentDir;
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"drive C", "dir C:", "match C:\\top.txt"}));

    rec.log.clear();
    rec.matches.clear();
    ff.SearchScope = ssEntireDisk;
    ff.Start();
    const Log entire = rec.Filtered("match ");
    EXPECT_EQ(rec.Filtered("dir ").front(), "dir C:\\");

    rec.log.clear();
    rec.matches.clear();
    ff.SearchScope = ssCurrentDirAndBelow;
    ff.Start();
    // The same entries as the whole disk; only the top folder is named differently.
    EXPECT_EQ(rec.Filtered("match "), entire);
    EXPECT_EQ(rec.Filtered("dir ").front(), "dir C:");
    EXPECT_EQ(rec.Filtered("dir ")[1].rfind("dir C:\\", 0), 0u);
    EXPECT_EQ(entire.size(), 4u);
}

TEST_F(FileFindTree, StopOnFirstMatchEndsTheWalkAndTheDriveLoop)
{
    TempDrives more("CD");
    more.MakeFile('C', "a.txt");
    more.MakeFile('C', "sub/b.txt");
    more.MakeFile('D', "c.txt");
    ff.StopOnFirstMatch = true;
    ff.FileName = "*.*";
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"drive C", "dir C:\\", "match C:\\a.txt"}));
    // The drive loop ended there: D: was not even tested.
    EXPECT_EQ(win::GetCurrentDirectory(), "C:\\");
}

TEST_F(FileFindTree, StopFromInsideOnMatch)
{
    TempDrives more("CD");
    more.MakeFile('C', "a.txt");
    more.MakeFile('C', "b.txt");
    more.MakeFile('C', "sub/c.txt");
    more.MakeFile('D', "d.txt");
    ff.FileName = "*.*";
    rec.onMatch = [this] { ff.Stop(); };
    ff.Start();
    ASSERT_EQ(rec.matches.size(), 1u);
    EXPECT_EQ(rec.log, (Log{"drive C", "dir C:\\", "match " + rec.matches[0]}));

    // A stop asked for while no walk runs is forgotten by the next walk.
    rec.onMatch = nullptr;
    rec.log.clear();
    rec.matches.clear();
    ff.Stop();
    ff.Start();
    EXPECT_EQ(rec.matches.size(), 4u);
}

TEST_F(FileFindTree, OnStopCanTakeTheRequestBack)
{
    ff.FileName = "C:\\dir\\*.*";
    int stops = 0;
    ff.OnStop = [&](TObject* sender, bool& canStop) {
        EXPECT_EQ(sender, &ff);
        EXPECT_TRUE(canStop);
        canStop = false;
        ++stops;
    };
    rec.onMatch = [this] { ff.Stop(); };
    ff.Start();
    EXPECT_EQ(rec.matches.size(), 7u);
    EXPECT_EQ(stops, 7);

    // A handler that lets it stand ends the walk.
    ff.OnStop = [](TObject*, bool&) {};
    rec.matches.clear();
    ff.Start();
    EXPECT_EQ(rec.matches.size(), 1u);
}

TEST_F(FileFindTree, ExceptionFromOnMatchReachesTheCallerAndLeavesNothingOpen)
{
    const int before = OpenDescriptors();
    ff.FileName = "C:\\dir\\*.*";
    rec.onMatch = [this] {
        if (Parent(ff.LastMatch()) == "C:\\dir\\sub\\deeper")
            throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(ff.Start(), std::runtime_error);
    EXPECT_EQ(Parent(ff.LastMatch()), "C:\\dir\\sub\\deeper");
    EXPECT_EQ(ff.LastMatch(), rec.matches.back());
    EXPECT_EQ(OpenDescriptors(), before);

    // The component is fit for the next walk.
    rec.onMatch = nullptr;
    rec.matches.clear();
    ff.FileName = "C:\\missing\\*.*";
    ff.Start();
    EXPECT_TRUE(ff.LastMatch().empty());
}

TEST_F(FileFindTree, MissingFolderTargetGivesOneDirectoryEventOnly)
{
    ff.FileName = "C:\\no\\such\\folder\\*.*";
    ff.Start();
    EXPECT_EQ(rec.log, (Log{"dir C:\\no\\such\\folder\\"}));
    EXPECT_TRUE(ff.LastMatch().empty());
}

TEST(FileFindWalk, HiddenReadOnlyAndSystemLikeFoldersAreWalkedLinksAreNot)
{
    TempDrives drives("CD");
    drives.MakeFile('C', ".hid/inhidden.txt");
    drives.MakeFile('C', "rodir/inreadonly.txt");
    drives.MakeFile('C', "plain/inplain.txt");
    ASSERT_EQ(::chmod(drives.Host('C', "rodir").c_str(), 0555), 0);
    drives.MakeFile('D', "outside/behindlink.txt");
    fs::create_directory_symlink(drives.Host('D', "outside"), drives.Host('C', "dirlink"));
    // A link back up would make a walk that follows links run for ever.
    fs::create_directory_symlink(drives.Host('C'), drives.Host('C', "plain/loop"));
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    ff.FileName = "C:\\*.*";
    Recorder rec(ff);
    ff.Start();
    // Folders with further attributes are reported as entries and still walked; "." of the
    // read-only folder carries its read-only bit and is reported as well.
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{"C:\\.hid", "C:\\.hid\\inhidden.txt", "C:\\rodir",
                                                     "C:\\rodir\\.", "C:\\rodir\\inreadonly.txt",
                                                     "C:\\plain\\inplain.txt", "C:\\dirlink", "C:\\plain\\loop"}));
    EXPECT_EQ(rec.matches.size(), 8u);
    EXPECT_EQ(rec.Filtered("dir ").size(), 4u);
    ExpectDepthFirst(rec.log);
}

TEST(FileFindWalk, MountPointsAreNotDescended)
{
    struct stat dev {}, pts {};
    if (::stat("/dev", &dev) != 0 || ::stat("/dev/pts", &pts) != 0 || dev.st_dev == pts.st_dev)
        GTEST_SKIP() << "no file system mounted on /dev/pts here, so no mount point to walk past";
    TempDrives drives("C", "d=/dev");
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    ff.FileName = "D:\\*.*";
    Recorder rec(ff);
    ff.Start();
    EXPECT_EQ(rec.MatchSet().count("D:\\pts"), 1u);
    for (const std::string& folder : rec.Filtered("dir "))
        EXPECT_NE(folder.rfind("dir D:\\pts", 0), 0u) << folder;
    for (const std::string& match : rec.matches)
        EXPECT_NE(match.rfind("D:\\pts\\", 0), 0u) << match;
}

// The per-file check opens each reported entry; a FIFO must be reported and that open must
// not wait for a writer.
TEST(FileFindWalk, FifoIsReportedWithoutBlocking)
{
    TempDrives drives("C");
    drives.MakeFile('C', "before.txt");
    ASSERT_EQ(::mkfifo(drives.Host('C', "pipe").c_str(), 0644), 0);
    drives.MakeFile('C', "sub/after.txt");
    std::set<std::string> reported;
    bool fifoOpened = true;
    const bool finished = FinishesWithoutBlockingOnFifo(drives.Host('C', "pipe"), [&] {
        TFileFind ff;
        ff.StopOnFirstMatch = false;
        ff.FileName = "C:\\*.*";
        ff.OnMatch = [&](TObject*) {
            reported.insert(ff.LastMatch());
            std::error_code error;
            const win::File file = win::File::OpenRead(ff.LastMatch(), error);
            if (ff.LastMatch() == "C:\\pipe")
                fifoOpened = file.Valid();
        };
        ff.Start();
    });
    EXPECT_TRUE(finished) << "the walk blocked on a FIFO";
    EXPECT_EQ(reported, (std::set<std::string>{"C:\\before.txt", "C:\\pipe", "C:\\sub\\after.txt"}));
    EXPECT_FALSE(fifoOpened);
}

// The walk handles pending messages after each report, so a stop queued by the GUI (the stop
// button) is carried out while the walk runs.
TEST(FileFindWalk, QueuedStopIsHandledDuringTheWalk)
{
    TempDrives drives("C");
    for (int i = 0; i < 5; ++i)
        drives.MakeFile('C', "f" + std::to_string(i) + ".txt");
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "test_FileFind";
    char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        app = std::make_unique<QCoreApplication>(argc, argv);
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    ff.FileName = "C:\\*.*";
    Recorder rec(ff);
    rec.onMatch = [&] {
        if (rec.matches.size() == 1)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ff.Stop(); }, Qt::QueuedConnection);
    };
    ff.Start();
    EXPECT_EQ(rec.matches.size(), 1u);
}

// A tree of folders without files: the walk handles messages after every entry of a folder
// listing too, so a stop handed to the GUI thread (the stop button's) ends it before the next
// folder.
TEST(FileFindWalk, QueuedStopIsHandledBetweenFolders)
{
    TempDrives drives("C");
    for (int i = 0; i < 20; ++i)
        drives.MakeFolder('C', "d" + std::to_string(i));
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    ff.FileName = "C:\\*.*";
    std::vector<std::string> entered;
    ff.OnChangeDirectory = [&](TObject*, TFileName folder) {
        entered.push_back(folder);
        if (entered.size() == 2)
            TThread::Queue([&ff] { ff.Stop(); });
    };
    ff.Start();
    EXPECT_EQ(entered.size(), 2u);
}

// The changed file's name in a large folder, as the monitor hands it over at every change: every
// entry of that name but for ASCII letter case is reported, in its folder and in the plain
// folders below. Each folder is read once in a walk, and while none of them changes, a further
// walk reads none again, so it costs the same in a folder of thousands of files as in an empty
// one. The next walk sees a folder that changed; one swapped for a link leads nowhere.
TEST(FileFindWalk, AFileTargetReadsEachUnchangedFolderOnce)
{
    TempDrives drives("CD");
    for (int i = 0; i < 3000; ++i)
        drives.MakeFile('C', "big/file-" + std::to_string(i) + ".bin", "x");
    for (const char* name : {"big/target.bin", "big/TARGET.BIN", "big/target.bin.bak", "big/s1/Target.bin",
                             "big/s1/deep/target.bin", "big/s2/other.bin"})
        drives.MakeFile('C', name, "t");
    drives.MakeFolder('C', "big/target.bin.d");
    drives.MakeFile('D', "outside/target.bin", "secret");
    // The folders' last changes are then more than a step of the file system's clock behind.
    std::this_thread::sleep_for(50ms);

    TFileFind ff;
    ff.StopOnFirstMatch = false;
    ff.FileName = "C:\\big\\target.bin";
    Recorder rec(ff);
    const auto walk = [&] {
        rec.log.clear();
        rec.matches.clear();
        const std::size_t before = win::FolderReads();
        ff.Start();
        return win::FolderReads() - before;
    };
    std::set<std::string> expected = {"C:\\big\\target.bin", "C:\\big\\TARGET.BIN", "C:\\big\\s1\\Target.bin",
                                      "C:\\big\\s1\\deep\\target.bin"};
    EXPECT_EQ(walk(), 5u) << "each of the five folders is read once";
    EXPECT_EQ(rec.MatchSet(), expected);
    EXPECT_EQ(rec.matches.size(), expected.size());
    ExpectDepthFirst(rec.log);
    const Log first = rec.log;
    EXPECT_EQ(walk(), 0u) << "unchanged folders are read again";
    EXPECT_EQ(rec.log, first);

    drives.MakeFile('C', "big/s2/tArGeT.bin", "n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(walk(), 1u) << "only the changed folder is read again";
    expected.insert("C:\\big\\s2\\tArGeT.bin");
    EXPECT_EQ(rec.MatchSet(), expected);

    fs::rename(drives.Host('C', "big/s1"), drives.Host('C', "big/s1-aside"));
    fs::create_directory_symlink(drives.Host('D', "outside"), drives.Host('C', "big/s1"));
    walk();
    EXPECT_EQ(rec.MatchSet(), (std::set<std::string>{"C:\\big\\target.bin", "C:\\big\\TARGET.BIN",
                                                     "C:\\big\\s1-aside\\Target.bin",
                                                     "C:\\big\\s1-aside\\deep\\target.bin",
                                                     "C:\\big\\s2\\tArGeT.bin"}));
    ExpectDepthFirst(rec.log);
}

// ---- Hostile trees ----------------------------------------------------------------------------

// Host names are names whatever bytes they hold: none splits into folders, climbs out of the
// walked folder, loops back onto its parent or hides a file.
TEST(FileFindHostile, NamesThatLookLikePathsAreNamesOnly)
{
    TempDrives drives("C");
    for (const char* name : {"evil\\x.com", "..\\keep\\sample.com", "\xEF\x81\x9Cname.com"})
        drives.MakeFile('C', std::string("t/") + name, "x");
    for (const char* folder : {"\\", "..\\..", "x\\..", "x:"})
        drives.MakeFile('C', std::string("t/") + folder + "/inner.com", "x");
    drives.MakeFile('C', "keep/sample.com", "outside the target");
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    Recorder rec(ff);
    ff.FileName = "C:\\t\\*.*";
    ff.Start();
    const std::set<std::string> expected = {
        drives.Windows('C', "t/evil\\x.com"),
        drives.Windows('C', "t/..\\keep\\sample.com"),
        drives.Windows('C', "t/\xEF\x81\x9Cname.com"),
        drives.Windows('C', "t/\\/inner.com"),
        drives.Windows('C', "t/..\\.."), // hidden: reported as an entry, and walked
        drives.Windows('C', "t/..\\../inner.com"),
        drives.Windows('C', "t/x\\../inner.com"),
        drives.Windows('C', "t/x:/inner.com"),
    };
    EXPECT_EQ(rec.MatchSet(), expected);
    EXPECT_EQ(rec.matches.size(), expected.size());
    std::error_code error;
    for (const std::string& match : rec.matches) {
        SCOPED_TRACE(match);
        EXPECT_EQ(match.find(':', 2), std::string::npos);
        EXPECT_TRUE(win::FileSize64(match, error).has_value()) << error.message();
    }

    // The changed-file form the monitor hands over finds that one file, not a folder "evil".
    TFileFind one;
    one.StopOnFirstMatch = false;
    Recorder single(one);
    one.FileName = drives.Windows('C', "t/evil\\x.com");
    one.Start();
    EXPECT_EQ(single.matches, (std::vector<std::string>{drives.Windows('C', "t/evil\\x.com")}));
}

// No depth and no path length stops the walk, and it holds few descriptors however deep it
// goes: below a chain of folders whose host path is far beyond the host's limit it finds the
// file at the bottom and, on its way back up, the sibling folders it left behind.
TEST(FileFindHostile, TreesBeyondThePathLimitAreWalkedToTheBottom)
{
    for (const DeepChain& c : DeepChains()) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        const std::vector<std::string>& chain = c.names;
        const std::vector<std::string> bottom = MakeDeepFile(drives.Host('C'), chain, "bottom.com", "infected");
        // A side folder halfway down, entered only after the whole chain below it was walked.
        std::vector<std::string> half(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(chain.size() / 2));
        half.push_back("side");
        MakeDeepFile(drives.Host('C'), half, "side.txt", "s");
        drives.MakeFile('C', "zz/last.txt");

        std::string bottomPath = "C:\\";
        for (std::size_t i = 0; i < bottom.size(); ++i)
            bottomPath += (i > 0 ? "\\" : "") + bottom[i];

        std::optional<DescriptorLimit> few(std::in_place, static_cast<rlim_t>(OpenDescriptors() + 48));
        TFileFind ff;
        ff.StopOnFirstMatch = false;
        Recorder rec(ff);
        std::uint64_t bottomSize = 0;
        rec.onMatch = [&] {
            std::error_code error;
            if (ff.LastMatch() == bottomPath)
                bottomSize = win::FileSize64(ff.LastMatch(), error).value_or(0);
        };
        ff.FileName = "C:\\*.*";
        ff.Start();
        few.reset();

        ASSERT_EQ(rec.matches.size(), 3u);
        EXPECT_EQ(rec.MatchSet().count(bottomPath), 1u);
        EXPECT_GT(bottomPath.size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_EQ(bottomSize, 8u) << "the reported path reaches the file";
        EXPECT_EQ(rec.MatchSet().count("C:\\zz\\last.txt"), 1u);
        std::error_code error;
        EXPECT_TRUE(win::DeleteFile(bottomPath, error)) << error.message();
        EXPECT_FALSE(DeepFileExists(drives.Host('C'), bottom));
    }
}

// A folder that was listed as a plain folder and then swapped for a link to a folder
// outside is not entered, and a folder swapped away while the walk is in it is walked where
// it now lies: nothing outside the walked tree is ever reported.
TEST(FileFindHostile, FoldersSwappedForLinksDuringTheWalkLeadNowhereOutside)
{
    TempDrives drives("CD");
    const std::vector<std::string> folders = {"a", "b", "c"};
    for (const std::string& folder : folders)
        drives.MakeFile('C', "t/" + folder + "/own-" + folder + ".txt");
    drives.MakeFile('D', "outside/secret.txt");
    TFileFind ff;
    ff.StopOnFirstMatch = false;
    Recorder rec(ff);
    std::vector<std::string> reached;
    rec.onMatch = [&] {
        std::error_code error;
        if (win::FileSize64(ff.LastMatch(), error))
            reached.push_back(ff.LastMatch());
    };
    bool swapped = false;
    std::string entered;
    ff.OnChangeDirectory = [&](TObject*, TFileName folder) {
        rec.log.push_back("dir " + folder);
        if (swapped || folder == "C:\\t\\")
            return;
        // The first sub-folder is being entered: it and every sibling are put aside and links
        // to the outside folder put in their places.
        swapped = true;
        entered = folder.substr(folder.rfind('\\') + 1);
        for (const std::string& name : folders) {
            fs::rename(drives.Host('C', "t/" + name), drives.Host('C', "t/" + name + "-aside"));
            fs::create_directory_symlink(drives.Host('D', "outside"), drives.Host('C', "t/" + name));
        }
    };
    ff.FileName = "C:\\t\\*.*";
    ff.Start();
    ASSERT_TRUE(swapped);
    // Only the folder the walk was already in is walked, where it now lies; the links are
    // entries, never folders.
    const std::string own = "C:\\t\\" + entered + "\\own-" + entered + ".txt";
    EXPECT_EQ(rec.MatchSet().count(own), 1u);
    for (const std::string& match : rec.matches) {
        EXPECT_EQ(match.find("secret"), std::string::npos) << match;
        EXPECT_EQ(match.find("-aside"), std::string::npos) << match;
    }
    // Each listed folder is entered, as the walk does a folder it cannot list; none below.
    Log folderEvents = rec.Filtered("dir ");
    std::sort(folderEvents.begin(), folderEvents.end());
    EXPECT_EQ(folderEvents, (Log{"dir C:\\t\\", "dir C:\\t\\a", "dir C:\\t\\b", "dir C:\\t\\c"}));
    // While it is reported, the file in the folder put aside is reached there, not through
    // the link that now holds its path.
    EXPECT_EQ(reached, (std::vector<std::string>{own}));
    std::error_code error;
    EXPECT_FALSE(win::FileSize64(own, error).has_value()) << "after the walk the name runs through a link";
}

} // namespace
