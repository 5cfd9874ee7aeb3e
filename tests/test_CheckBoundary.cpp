// The per-file check at the host's boundary: names that look like paths, trees deeper than the
// host's path limit, folders swapped for links while the walk runs, files replaced between the
// read and the deletion, files that grow past the size limit or never end, and a heuristics
// list that cannot be read. Real walks over temporary drives, "Delete them" throughout.

#include "tests/support/DataFileMaker.h"
#include "tests/support/DeepTrees.h"
#include "tests/support/HostFiles.h"
#include "tests/support/Lease.h"
#include "tests/support/ScanWindowFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scantest::ScanWindowTest;

struct Row {
    std::string location, action;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.location << " | " << row.action;
}

std::vector<Row> RowsOf(TForm3& form)
{
    std::vector<Row> rows;
    TListItems& items = form.ListView1.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const TListItem& item = items[i];
        EXPECT_EQ(item.SubItems()[0], "Infected!");
        rows.push_back({item.Caption(), item.SubItems().Count() > 1 ? item.SubItems()[1] : ""});
    }
    return rows;
}

// The resident set's high-water mark, in bytes.
long long PeakResidentBytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Hands a read's news on to the check's own observer and runs a step of the test's once the
// first block of each pass has landed: the moment another program's save may come in.
class DuringRead : public win::ReadObserver {
public:
    DuringRead(win::ReadObserver& check, const std::function<void(int pass)>& step) : check_(check), step_(step) {}
    void PassBegins() override
    {
        ++pass_;
        landed_ = false;
        check_.PassBegins();
    }
    void Landed(std::span<const unsigned char> bytes) override
    {
        check_.Landed(bytes);
        if (!std::exchange(landed_, true))
            step_(pass_);
    }
    void Pause(std::chrono::milliseconds span) override { check_.Pause(span); }

private:
    win::ReadObserver& check_;
    const std::function<void(int pass)>& step_;
    int pass_ = 0;
    bool landed_ = false;
};

// A window whose hit actions and reads a test can step into.
class HookedForm : public TForm3 {
public:
    ~HookedForm() override { WaitForWorkers(); }

    // Runs once, just before the first deletion of any hit.
    std::function<void(const TCheckedFile&)> beforeDelete;
    // Runs before every read of a check.
    std::function<void(const TCheckedFile&)> beforeRead;
    // Runs during every read of a check, in each pass over the file (counted from 1).
    std::function<void(int pass)> duringRead;

    void DeleteInfected(TCheckedFile& file) override
    {
        if (auto hook = std::exchange(beforeDelete, nullptr))
            hook(file);
        TForm3::DeleteInfected(file);
    }

protected:
    std::optional<std::size_t> ReadForCheck(TCheckedFile& file, std::span<unsigned char> buffer,
                                            win::ReadObserver& observer) override
    {
        if (beforeRead)
            beforeRead(file);
        if (!duringRead)
            return TForm3::ReadForCheck(file, buffer, observer);
        DuringRead during(observer, duringRead);
        return TForm3::ReadForCheck(file, buffer, during);
    }
};

class CheckBoundary : public ScanWindowTest {
protected:
    void SetUp() override
    {
        ScanWindowTest::SetUp();
        WriteHeuristicsDatabase(Folder(), {"no such pattern"});
        WriteDigestDatabase(Folder(), {DigestTextOf(infected_)});
        WriteWindowDatabase(Folder(), {});
    }
    void ScanAndWait(const std::string& folder)
    {
        Scan(folder);
        Form().WaitForWorkers();
    }
    bool Exists(std::string_view relative) const { return fs::exists(fs::symlink_status(drives_.Host('C', relative))); }
    HookedForm& Hooked() { return MakeForm<HookedForm>(); }

    const std::string infected_ = "infected sample " + Content(300, 3);
    const std::string clean_ = "clean content " + Content(300, 4);
};

// ---- Names --------------------------------------------------------------------------------

// Each infected file is found, listed under its own name and deleted, whatever its name holds;
// a clean file named like a path to an infected one outside the target touches nothing there.
TEST_F(CheckBoundary, HostileNamesAreCheckedListedAndDeletedAsThemselves)
{
    const std::string carried = "\xEF\x81\x9C";
    const struct {
        const char* what;
        std::string relative;
    } infected[] = {
        {"backslash in a file name", "t/evil\\x.com"},
        {"beside a folder named backslash", "t/\\/inside.com"},
        {"in a folder named ..\\..", "t/..\\../inside.com"},
        {"in a folder named x\\..", "t/x\\../inside.com"},
        {"the escape character in the name", "t/" + carried + "escape.com"},
        {"a drive colon in the name", "t/x:y.com"},
    };
    drives_.MakeFile('C', "t/..\\keep\\sample.com", clean_);
    drives_.MakeFile('C', "keep/sample.com", infected_);
    for (const auto& c : infected)
        drives_.MakeFile('C', c.relative, infected_);
    ScanAndWait(drives_.Windows('C', "t"));

    std::vector<Row> expected;
    for (const auto& c : infected)
        expected.push_back({drives_.Windows('C', c.relative), "Deleted."});
    std::vector<Row> rows = RowsOf(Form());
    auto byLocation = [](const Row& a, const Row& b) { return a.location < b.location; };
    std::sort(rows.begin(), rows.end(), byLocation);
    std::sort(expected.begin(), expected.end(), byLocation);
    EXPECT_EQ(rows, expected);
    for (const auto& c : infected)
        EXPECT_FALSE(Exists(c.relative)) << c.what;
    EXPECT_TRUE(Exists("t/..\\keep\\sample.com"));
    EXPECT_EQ(ReadHostFile(drives_.Host('C', "keep/sample.com")), infected_) << "nothing outside the target is touched";
}

// A file at the bottom of a chain of folders far beyond the host's path limit is read, found
// and deleted by every stage; few descriptors suffice.
TEST_F(CheckBoundary, DeepTreesAreCheckedToTheBottom)
{
    const std::vector<DeepChain> cases = DeepChains();
    const std::string content = Content(700, 9).replace(100, 10, "DEEP-MARK!");
    WriteHeuristicsDatabase(Folder(), {"DEEP-MARK!"});
    WriteDigestDatabase(Folder(), {DigestTextOf(content)});
    WriteWindowDatabase(Folder(), {WindowTextsOf(content)[7]});
    Form4->RadioButton3.SetChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = std::string("deep") + std::to_string(c.names.size());
        drives_.MakeFolder('C', top);
        const std::vector<std::string> parts = MakeDeepFile(drives_.Host('C', top), c.names, "bottom.com", content);
        {
            const DescriptorLimit few(256);
            ScanAndWait(drives_.Windows('C', top));
        }
        EXPECT_EQ(Form().ScannedCount, 1);
        EXPECT_EQ(Form().InfectedCount, 3) << "heuristic, digest and window hits";
        EXPECT_TRUE(DeepFileExists(drives_.Host('C', top), parts)) << "only counted while ignoring";
    }
    Form4->RadioButton1.SetChecked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = std::string("deep") + std::to_string(c.names.size());
        std::vector<std::string> parts = c.names;
        parts.push_back("bottom.com");
        const int rowsBefore = Form().ListView1.Items().Count();
        ScanAndWait(drives_.Windows('C', top));
        // The heuristic hit deletes it; the digest hit then finds it gone, and no window is
        // taken of a file that is gone.
        const std::vector<Row> rows = RowsOf(Form());
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(rowsBefore) + 2);
        EXPECT_GT(rows.back().location.size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_EQ(rows[rows.size() - 2].action, "Deleted.");
        EXPECT_EQ(rows.back().action, DeleteFailedText);
        EXPECT_EQ(Form().RemovedCount, 1);
        EXPECT_FALSE(DeepFileExists(drives_.Host('C', top), parts));
    }
}

// ---- Races between the read and the deletion -------------------------------------------------

// A clean file renamed over the checked one after the read, as editors and downloaders save,
// is never deleted: not by a heuristic hit, a digest hit, nor a window hit carried out after
// the check has ended.
TEST_F(CheckBoundary, ACleanFileRenamedOverTheCheckedOneIsKept)
{
    const std::string windowOnly = Content(700, 11);
    const struct {
        const char* stage;
        std::string content;
        std::function<void(const std::string& folder)> writeDatabases;
    } cases[] = {
        {"heuristic hit", "xx HEURISTIC-MARK xx" + Content(100, 12),
         [](const std::string& folder) { WriteHeuristicsDatabase(folder, {"HEURISTIC-MARK"}); }},
        {"digest hit", infected_, [](const std::string&) {}},
        {"late window hit", windowOnly,
         [&windowOnly](const std::string& folder) { WriteWindowDatabase(folder, {WindowTextsOf(windowOnly)[2]}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string folder = std::string("race-") + c.stage;
        c.writeDatabases(Folder());
        drives_.MakeFile('C', folder + "/download.com", c.content);
        drives_.MakeFile('C', folder + "-new/download.com.part", clean_);
        HookedForm& form = Hooked();
        form.beforeDelete = [&](const TCheckedFile&) {
            fs::rename(drives_.Host('C', folder + "-new/download.com.part"), drives_.Host('C', folder + "/download.com"));
        };
        ScanAndWait(drives_.Windows('C', folder));
        EXPECT_EQ(RowsOf(form), (std::vector<Row>{{drives_.Windows('C', folder + "/download.com"), DeleteFailedText}}));
        EXPECT_EQ(ReadHostFile(drives_.Host('C', folder + "/download.com")), clean_);
        EXPECT_EQ(form.RemovedCount, 0);
        WriteHeuristicsDatabase(Folder(), {"no such pattern"});
        WriteWindowDatabase(Folder(), {});
    }
}

// The checked file written again in place after its read is not the content that was
// checked: it is kept, also when the tool that wrote it put its times back (touch -r, cp -p,
// rsync -t). The same file left as it was is deleted even when links to it come and go and its
// permissions change meanwhile, and so is one written again with the very bytes checked.
TEST_F(CheckBoundary, OnlyTheUnchangedFileThatWasReadIsDeleted)
{
    const std::string sameSize = Content(infected_.size(), 5);
    auto writeKeepingTimes = [](const std::string& host, const std::string& bytes) {
        struct stat before {};
        ASSERT_EQ(::stat(host.c_str(), &before), 0);
        WriteHostFile(host, bytes);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    };
    const struct {
        const char* what;
        std::function<void(const std::string& host)> meanwhile;
        std::string left; // what the file holds afterwards; empty: gone
    } cases[] = {
        {"rewritten longer", [this](const std::string& host) { WriteHostFile(host, clean_ + "and more"); },
         clean_ + "and more"},
        {"rewritten, times put back", [&](const std::string& host) { writeKeepingTimes(host, sameSize); }, sameSize},
        {"linked and made group-readable",
         [this](const std::string& host) {
             fs::create_hard_link(host, drives_.Host('C', "linked-elsewhere"));
             ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
         },
         ""},
        {"the checked bytes written again, times put back",
         [&](const std::string& host) { writeKeepingTimes(host, infected_); }, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "case" + std::to_string(++n);
        const std::string host = drives_.MakeFile('C', folder + "/f.com", infected_);
        HookedForm& form = Hooked();
        form.beforeDelete = [&](const TCheckedFile&) { c.meanwhile(host); };
        ScanAndWait(drives_.Windows('C', folder));
        const std::string action = c.left.empty() ? "Deleted." : DeleteFailedText;
        EXPECT_EQ(RowsOf(form), (std::vector<Row>{{drives_.Windows('C', folder + "/f.com"), action}}));
        EXPECT_EQ(ReadHostFile(host).value_or(""), c.left);
    }
}

// Another program saves into the file while the check reads it (zeros over the heuristic
// pattern in its first KiB, the same file at the same size), at the moment its first bytes
// have been read. The check reads it again and sees the clean file it now is: no hit, and the
// file stays. A file saved during every read is checked on its last bytes and may be listed,
// but is never deleted on bytes it may no longer hold.
TEST_F(CheckBoundary, AFileSavedDuringItsReadIsCheckedAsSaved)
{
    WriteHeuristicsDatabase(Folder(), {"HEURISTIC-MK"});
    WriteDigestDatabase(Folder(), {});
    const std::string zeros(1024, '\0');
    for (const std::int64_t size : {std::int64_t{64} << 10, std::int64_t{1} << 20, CheckSizeLimit - 1}) {
        for (const bool everyPass : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (everyPass ? ", saved during every read" : ", saved once"));
            const std::string folder = "saved" + std::to_string(size) + (everyPass ? "-always" : "-once");
            const std::string infected = "xx HEURISTIC-MK xx" + Content(static_cast<std::size_t>(size) - 18, 41);
            const std::string host = drives_.MakeFile('C', folder + "/f.com", infected);
            HookedForm& form = Hooked();
            form.duringRead = [&](int pass) {
                if (pass == 1) {
                    ASSERT_TRUE(OverwriteHostFile(host, 0, zeros));
                } else if (everyPass) {
                    ASSERT_TRUE(OverwriteHostFile(host, 0, infected.substr(0, 1024)));
                }
            };
            ScanAndWait(drives_.Windows('C', folder));
            if (everyPass) {
                EXPECT_EQ(RowsOf(form),
                          (std::vector<Row>{{drives_.Windows('C', folder + "/f.com"), DeleteFailedText}}));
                EXPECT_TRUE(ReadHostFile(host) == infected);
            } else {
                EXPECT_TRUE(RowsOf(form).empty());
                EXPECT_EQ(form.InfectedCount, 0);
                EXPECT_TRUE(ReadHostFile(host) == zeros + infected.substr(1024));
            }
            EXPECT_EQ(form.RemovedCount, 0);
        }
    }
}

// Another program changes the permissions of the files all the while (a tool that fixes them in
// a loop): their times never hold still over a read, but their bytes do, and those are the
// checked ones, so each infected file goes.
TEST_F(CheckBoundary, FilesWhosePermissionsChangeAllTheWhileAreDeletedOnTheirBytes)
{
    const std::string infected = Content(1 << 20, 44);
    WriteDigestDatabase(Folder(), {DigestTextOf(infected)});
    std::vector<std::string> hosts;
    for (int i = 0; i < 15; ++i)
        hosts.push_back(drives_.MakeFile('C', "fixed/f" + std::to_string(i) + ".com", infected));
    std::atomic<bool> done{false};
    std::thread fixer([&] {
        for (mode_t mode = 0644; !done; mode ^= 020) {
            for (const std::string& host : hosts)
                ::chmod(host.c_str(), mode);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    HookedForm& form = Hooked();
    ScanAndWait(drives_.Windows('C', "fixed"));
    done = true;
    fixer.join();
    EXPECT_EQ(form.RemovedCount, 15);
    for (const std::string& host : hosts)
        EXPECT_FALSE(fs::exists(host)) << host;
}

// A file saved during its read into a state whose digest is known is found by that digest:
// the digest is always that of the bytes the check kept, never of the pass that was dropped.
TEST_F(CheckBoundary, TheDigestIsThatOfTheBytesChecked)
{
    const std::string before = Content(300000, 42);
    const std::string saved = std::string(1024, 'S') + before.substr(1024);
    const std::string host = drives_.MakeFile('C', "saved/f.com", before);
    WriteDigestDatabase(Folder(), {DigestTextOf(saved)});
    HookedForm& form = Hooked();
    form.duringRead = [&](int pass) {
        if (pass == 1) {
            ASSERT_TRUE(OverwriteHostFile(host, 0, saved.substr(0, 1024)));
        }
    };
    ScanAndWait(drives_.Windows('C', "saved"));
    EXPECT_EQ(RowsOf(form), (std::vector<Row>{{drives_.Windows('C', "saved/f.com"), "Deleted."}}));
    EXPECT_FALSE(Exists("saved/f.com"));
}

// A file that a file server holds under a write lease, let go as soon as the check's open asks
// for it: the check waits for it, reads it and deletes it.
TEST_F(CheckBoundary, AFileUnderALeaseIsCheckedOnceItsHolderLetsGo)
{
    const std::string host = drives_.MakeFile('C', "served/f.com", infected_);
    const LeaseHolder holder(host, LeaseHolder::OnBreak::LetGo);
    ASSERT_TRUE(holder.Holding()) << holder.Failure();
    ScanAndWait(drives_.Windows('C', "served"));
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{{drives_.Windows('C', "served/f.com"), "Deleted."}}));
    EXPECT_FALSE(Exists("served/f.com"));
}

// The data files are opened as the checked files are: one held under a lease by a file server
// is waited for until its holder lets go, and its hits are found. One whose holder never lets
// go yields none, and costs the wait once for the state it is in, not once for every check.
TEST_F(CheckBoundary, ADataFileUnderALeaseIsUsedOnceItsHolderLetsGo)
{
    for (const bool lets : {true, false}) {
        SCOPED_TRACE(lets ? "the holder lets go" : "the holder holds on");
        const std::string folder = lets ? "lets" : "holds";
        // A new file in the data file's place, which nothing has open yet.
        fs::create_directories(Folder() + "/next");
        WriteDigestDatabase(Folder() + "/next", {DigestTextOf(infected_), "a new version " + folder});
        fs::rename(Folder() + "/next/" + DigestDatabase, Folder() + "/" + DigestDatabase);
        for (int i = 0; i < 3; ++i)
            drives_.MakeFile('C', folder + "/f" + std::to_string(i) + ".com", infected_);
        const LeaseHolder holder(Folder() + "/" + DigestDatabase,
                                 lets ? LeaseHolder::OnBreak::LetGo : LeaseHolder::OnBreak::Hold);
        ASSERT_TRUE(holder.Holding()) << holder.Failure();
        HookedForm& form = Hooked();
        const auto began = std::chrono::steady_clock::now();
        ScanAndWait(drives_.Windows('C', folder));
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(form.RemovedCount, lets ? 3 : 0);
        EXPECT_EQ(form.InfectedCount, lets ? 3 : 0);
        if (!lets) {
            EXPECT_LT(took, 2 * win::LeaseWaitLimit) << "the wait for the holder came once";
        }
    }
}

// Folders swapped for links to an outside folder while the walk runs, as it enters the first
// of them: the clean files inside are checked where they lie, their infected twins outside are
// never read, and nothing is deleted, inside or outside.
TEST_F(CheckBoundary, FoldersSwappedForLinksDeleteNothingInsideOrOutside)
{
    const std::vector<std::string> folders = {"a", "b", "c"};
    for (const std::string& folder : folders)
        drives_.MakeFile('C', "t/" + folder + "/twin.com", clean_);
    drives_.MakeFile('C', "outside/twin.com", infected_);
    bool swapped = false;
    Form().ff.OnChangeDirectory = [&](TObject*, TFileName folder) {
        if (swapped || folder == drives_.Windows('C', "t") + "\\")
            return;
        swapped = true;
        for (const std::string& name : folders) {
            fs::rename(drives_.Host('C', "t/" + name), drives_.Host('C', "t/" + name + "-aside"));
            fs::create_directory_symlink(drives_.Host('C', "outside"), drives_.Host('C', "t/" + name));
        }
    };
    ScanAndWait(drives_.Windows('C', "t"));
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(RowsOf(Form()).empty());
    EXPECT_EQ(Form().InfectedCount, 0) << "nothing outside was read";
    EXPECT_EQ(ReadHostFile(drives_.Host('C', "outside/twin.com")), infected_);
    for (const std::string& name : folders)
        EXPECT_EQ(ReadHostFile(drives_.Host('C', "t/" + name + "-aside/twin.com")), clean_);
}

// Links above the scanned tree are resolved where the scan starts: a drive whose root is a
// link, and a target chosen through a link, get their infected files deleted.
TEST_F(CheckBoundary, ATargetReachedThroughALinkAboveItIsCleaned)
{
    drives_.MakeFile('C', "real/target/f.com", infected_);
    drives_.MakeFile('C', "real/other/g.com", infected_);
    const std::string link = drives_.Host('C', "via");
    fs::create_directory_symlink(drives_.Host('C', "real"), link);
    // The target as a folder chooser gives it: a host path through the link.
    const std::string chosen = win::WindowsPath(link + "/target");
    EXPECT_EQ(chosen, drives_.Windows('C', "real/target"));
    ScanAndWait(chosen);
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{{drives_.Windows('C', "real/target/f.com"), "Deleted."}}));

    ::setenv("QWN_DRIVES", ("c=" + drives_.Host('C') + ";e=" + link).c_str(), 1);
    win::ReloadDriveTable();
    ScanAndWait("E:\\other");
    EXPECT_EQ(RowsOf(Form()).back(), (Row{"E:\\other\\g.com", "Deleted."}));
    EXPECT_FALSE(Exists("real/other/g.com"));
}

// ---- Files that do not hold still ---------------------------------------------------------------

// A file that grows from 4 MiB to 3 GiB right after its size was taken is read only up to
// the size limit and skipped as a file over it, at once and without memory to speak of.
TEST_F(CheckBoundary, AFileGrownPastTheLimitAfterItsSizeWasTakenIsSkipped)
{
    const std::string host = drives_.MakeFile('C', "grow/f.com", std::string(4 << 20, 'a'));
    WriteDigestDatabase(Folder(), {DigestTextOf(std::string(4 << 20, 'a'))});
    HookedForm& form = Hooked();
    form.beforeRead = [&](const TCheckedFile&) { ASSERT_EQ(::truncate(host.c_str(), 3LL << 30), 0); };
    form.Show(); // the list and the counters, before the memory is measured
    form.Hide();
    const long long before = PeakResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    ScanAndWait(drives_.Windows('C', "grow"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_LT(PeakResidentBytes() - before, 64LL << 20);
    EXPECT_EQ(form.ScannedCount, 0);
    EXPECT_EQ(form.InfectedCount, 0);
    EXPECT_TRUE(Exists("grow/f.com"));
}

// Links to files of the host that never end, or claim no size and hold gigabytes, are not
// followed; such a file reached directly is read only up to the limit. Each check ends at once.
TEST_F(CheckBoundary, FilesThatNeverEndEndTheCheckAtOnce)
{
    drives_.MakeFolder('C', "odd");
    fs::create_symlink("/proc/self/pagemap", drives_.Host('C', "odd/pagemap.com"));
    fs::create_symlink("/dev/zero", drives_.Host('C', "odd/zero.com"));
    fs::create_symlink("/dev/random", drives_.Host('C', "odd/random.com"));
    ASSERT_EQ(::mkfifo(drives_.Host('C', "odd/fifo.com").c_str(), 0644), 0);
    // A read that never ends would never come back; what comes back within a bound far above a
    // few 5 MiB reads, also under the sanitizers on a busy machine, ended.
    constexpr auto bound = std::chrono::seconds(15);
    auto start = std::chrono::steady_clock::now();
    ScanAndWait(drives_.Windows('C', "odd"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(Form().ScannedCount, 4);
    EXPECT_TRUE(RowsOf(Form()).empty());
    for (const char* name : {"odd/pagemap.com", "odd/zero.com", "odd/random.com", "odd/fifo.com"})
        EXPECT_TRUE(Exists(name)) << name;

    // The same file as a drive holds it: it claims no size, and its content runs for ever.
    ::setenv("QWN_DRIVES", ("c=" + drives_.Host('C') + ";p=/proc/self").c_str(), 1);
    win::ReloadDriveTable();
    start = std::chrono::steady_clock::now();
    Form().Hide();
    Form().Show();
    Form().ff.FileName = "P:\\pagemap";
    Form().ff.SearchScope = ssCurrentDir;
    Form().ff.Start();
    Form().ff.SearchScope = ssEntireDisk;
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(Form().ScannedCount, 0) << "read up to the limit: over it";
}

// One read serves every stage: the file is opened once per check, however many heuristic lines
// and windows there are, and the hex view keeps only the bytes the windows need.
TEST_F(CheckBoundary, EachCheckOpensItsFileOnceAndKeepsOnlyTheWindowBytes)
{
    const std::string content = "HEUR-A" + Content(4 << 20, 31) + "HEUR-B";
    drives_.MakeFile('C', "once/f.com", content);
    WriteHeuristicsDatabase(Folder(), {"HEUR-A", "absent one", "HEUR-B", "absent two"});
    WriteWindowDatabase(Folder(), {WindowTextsOf(content)[7]});
    Form4->RadioButton3.SetChecked(true);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes too, or the queue would fold opens that follow each other into one.
    ASSERT_GE(::inotify_add_watch(watch, drives_.Host('C', "once").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    ScanAndWait(drives_.Windows('C', "once"));
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::string(event->name) == "f.com")
                ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(Form().InfectedCount, 3) << "two heuristic lines and window 8";
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(Form().hx.DataSize(), ByteWindows.back().Last + 1);
}

// ---- The heuristics list ---------------------------------------------------------------------

// heuristics.db that opens but cannot be read is reported like any other load failure; the
// rest of the show and the scan go on, window hits included.
TEST_F(CheckBoundary, AHeuristicsListThatCannotBeReadLeavesTheScanWhole)
{
    fs::remove(Folder() + "/" + HeuristicsDatabase);
    fs::create_symlink("/proc/self/mem", Folder() + "/" + HeuristicsDatabase);
    const std::string content = Content(700, 21);
    drives_.MakeFile('C', "scan/f.com", content);
    WriteWindowDatabase(Folder(), {WindowTextsOf(content)[0]});
    scantest::BoxAnswerer answerer;
    ScanAndWait(drives_.Windows('C', "scan"));
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_NE(answerer.Texts()[0].find("Cannot read file"), std::string::npos) << answerer.Texts()[0];
    EXPECT_EQ(Form().Memo1.Lines().Count(), 0);
    EXPECT_EQ(Form().WindowDbPath, DataFilePath(WindowDatabase));
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{{drives_.Windows('C', "scan/f.com"), "Deleted."}}));
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
