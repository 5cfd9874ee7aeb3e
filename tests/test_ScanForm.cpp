// The per-file check, driven through real walks over a temporary drive with coded data files:
// the size gate, the three stages and their order, the hit rule in each mode, the window
// workers, deletion, and the wait for the workers at the end.

#include "tests/support/DataFileMaker.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/HostFiles.h"
#include "tests/support/ScanWindowFixture.h"

#include "platform/vcl/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scantest::ScanWindowTest;

struct Row {
    std::string location, diagnostic, action;
    bool operator==(const Row&) const = default;
};

std::vector<Row> RowsOf(TForm3& form)
{
    std::vector<Row> rows;
    TListItems& items = form.ListView1.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const TListItem& item = items[i];
        rows.push_back({item.Caption(), item.SubItems().Count() > 0 ? item.SubItems()[0] : "",
                        item.SubItems().Count() > 1 ? item.SubItems()[1] : ""});
    }
    return rows;
}

class ScanCheck : public ScanWindowTest {
protected:
    void SetUp() override
    {
        ScanWindowTest::SetUp();
        // A list that matches none of the test contents, unless a test writes its own.
        WriteHeuristicsDatabase(Folder(), {"no such pattern"});
    }
    void Ignore() { Form4->RadioButton3.SetChecked(true); }
    // Scans the folder and waits until every window hit has been carried out.
    void ScanAndWait(const std::string& folder)
    {
        Scan(folder);
        Form().WaitForWorkers();
    }
    bool Exists(std::string_view relative) const { return fs::exists(drives_.Host('C', relative)); }
};

// A window is handed over only when the file is longer than its last offset.
TEST_F(ScanCheck, WindowsByFileSize)
{
    const std::string reference = Content(700, 1);
    WriteWindowDatabase(Folder(), WindowTextsOf(reference));
    Ignore();
    const struct {
        std::size_t size;
        int windows;
    } cases[] = {{0, 0}, {431, 0}, {432, 1}, {464, 1}, {465, 2}, {500, 3}, {662, 7}, {663, 8}, {700, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string folder = "s" + std::to_string(c.size);
        drives_.MakeFile('C', folder + "/f", reference.substr(0, c.size));
        ScanAndWait(drives_.Windows('C', folder));
        EXPECT_EQ(Form().InfectedCount, c.windows);
        EXPECT_EQ(Form().ScannedCount, 1);
        EXPECT_EQ(Form().bb.Panels()[0].Text(), drives_.Windows('C', folder + "/f"));
        EXPECT_EQ(Form().bb.Panels()[1].Text(), "Scanned: 1");
        EXPECT_EQ(Form().bb.Panels()[3].Text(), "Removed: 0");
    }
}

// Worker k searches window k only: a file whose only known window is k is reported by it.
TEST_F(ScanCheck, EachWorkerSearchesItsOwnWindow)
{
    const std::string content = Content(700, 2);
    drives_.MakeFile('C', "scan/f", content);
    const std::vector<std::string> windows = WindowTextsOf(content);
    ASSERT_EQ(windows.size(), 8u);
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        WriteWindowDatabase(Folder(), {windows[static_cast<std::size_t>(k - 1)]});
        Ignore();
        ScanAndWait(drives_.Windows('C', "scan"));
        EXPECT_EQ(Form().InfectedCount, 1);
        EXPECT_EQ(Form().WorkerSearch(k).Pattern(), CodedText(windows[static_cast<std::size_t>(k - 1)]));
    }
    // In the delete mode the hit of window 8 alone is listed for the file and deletes it.
    WriteWindowDatabase(Folder(), {windows[7]});
    Form4->RadioButton1.SetChecked(true);
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{{drives_.Windows('C', "scan/f"), "Infected!", "Deleted."}}));
    EXPECT_FALSE(Exists("scan/f"));
}

// Sizes up to 5,242,879 bytes are checked; 5,242,880 and more (the whole 64-bit size) are not.
TEST_F(ScanCheck, SizeLimit)
{
    const std::string below(5242879, 'a');
    const std::string at(5242880, 'a');
    drives_.MakeFile('C', "below/f", below);
    drives_.MakeFile('C', "at/f", at);
    const std::string sparse = drives_.MakeFile('C', "huge/f");
    ASSERT_EQ(::truncate(sparse.c_str(), 4294967396LL), 0);
    WriteDigestDatabase(Folder(), {DigestTextOf(below), DigestTextOf(at), DigestTextOf("")});
    Ignore();
    const struct {
        const char* folder;
        int scanned, hits;
    } cases[] = {{"below", 1, 1}, {"at", 0, 0}, {"huge", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ScanAndWait(drives_.Windows('C', c.folder));
        EXPECT_EQ(Form().ScannedCount, c.scanned);
        EXPECT_EQ(Form().InfectedCount, c.hits);
        EXPECT_EQ(Form().bb.Panels()[0].Text(), drives_.Windows('C', std::string(c.folder) + "/f"));
        EXPECT_EQ(Form().bb.Panels()[1].Text(), "Scanned: " + std::to_string(c.scanned));
    }
}

// Records each hit action with the stage it came from instead of deleting.
class RecordingForm : public TForm3 {
public:
    RecordingForm()
    {
        ff.OnMatch = [this](TObject* sender) {
            walked.push_back(ff.LastMatch());
            inCheck = true;
            ffMatch(sender);
            inCheck = false;
        };
    }
    ~RecordingForm() override { WaitForWorkers(); }

    void DeleteInfected(TCheckedFile& file) override
    {
        const std::string& path = file.Path;
        std::string stage = "window";
        if (inCheck)
            stage = pattern.Pattern() == expectedDigest ? "digest" : "heuristic";
        hits.push_back(stage + " " + path);
        paths.push_back(path);
        onGuiThread = onGuiThread && IsGuiThread();
    }

    std::string expectedDigest;
    bool inCheck = false;
    bool onGuiThread = true;
    std::vector<std::string> walked;
    // The stage is told right only for the hits of a single file's check: window hits of an
    // earlier file may come during a later check.
    std::vector<std::string> hits;
    std::vector<std::string> paths;
};

// Heuristic hits in the order of the lines, then one hit per digest occurrence, then the
// window hits.
TEST_F(ScanCheck, OrderOfHits)
{
    std::string content = Content(500, 3);
    content.replace(10, 5, "EVIL2");
    content.replace(100, 5, "EVIL1");
    drives_.MakeFile('C', "scan/f", content);
    WriteHeuristicsDatabase(Folder(), {"EVIL1", "absent", "EVIL2"});
    WriteDataFile(Folder(), DigestDatabase, Repeat(CodedText(DigestTextOf(content)), 2));
    const std::vector<std::string> windows = WindowTextsOf(content);
    WriteWindowDatabase(Folder(), {windows[0], windows[2]});
    RecordingForm& form = MakeForm<RecordingForm>();
    form.expectedDigest = CodedText(DigestTextOf(content));
    ScanAndWait(drives_.Windows('C', "scan"));
    const std::string p = drives_.Windows('C', "scan/f");
    EXPECT_EQ(form.hits, (std::vector<std::string>{"heuristic " + p, "heuristic " + p, "digest " + p, "digest " + p,
                                                   "window " + p, "window " + p}));
    EXPECT_EQ(form.InfectedCount, 6);
    EXPECT_TRUE(form.onGuiThread);
}

// n occurrences of the coded digest text give n hits; in the delete mode the first deletes
// the file and the later rows carry the failure wording.
TEST_F(ScanCheck, EachDigestOccurrenceIsOneHit)
{
    const std::string content = Content(300, 4);
    const std::string coded = CodedText(DigestTextOf(content));
    const std::string p = drives_.Windows('C', "scan/f");
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        drives_.MakeFile('C', "scan/f", content);
        WriteDataFile(Folder(), DigestDatabase, "junk" + Repeat(coded, n) + "junk");
        Form().ListView1.Items().Clear();
        Form4->RadioButton3.SetChecked(true);
        ScanAndWait(drives_.Windows('C', "scan"));
        EXPECT_EQ(Form().InfectedCount, n);
        EXPECT_TRUE(RowsOf(Form()).empty());
        EXPECT_TRUE(Exists("scan/f"));

        Form4->RadioButton1.SetChecked(true);
        ScanAndWait(drives_.Windows('C', "scan"));
        std::vector<Row> expected{{p, "Infected!", "Deleted."}};
        for (int i = 1; i < n; ++i)
            expected.push_back({p, "Infected!", DeleteFailedText});
        EXPECT_EQ(RowsOf(Form()), expected);
        EXPECT_EQ(Form().RemovedCount, 1);
        EXPECT_EQ(Form().bb.Panels()[2].Text(), "Infected: " + std::to_string(n));
        EXPECT_FALSE(Exists("scan/f"));
    }
}

// The digest is taken block by block as the read goes: files that end on, just before and just
// after the end of a block, and the largest file checked, are found by the digest md5sum gives.
TEST_F(ScanCheck, TheDigestCoversTheWholeFileWhateverItsLength)
{
    const std::size_t block = win::ReadBlockSize;
    Ignore();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block + 65,
                                   static_cast<std::size_t>(CheckSizeLimit) - 1}) {
        SCOPED_TRACE(size);
        const std::string folder = "len" + std::to_string(size);
        const std::string host = drives_.MakeFile('C', folder + "/f", Content(size, 8));
        WriteDigestDatabase(Folder(), {Md5sumOf(host)});
        ScanAndWait(drives_.Windows('C', folder));
        EXPECT_EQ(Form().ScannedCount, 1);
        EXPECT_EQ(Form().InfectedCount, 1);
    }
}

TEST_F(ScanCheck, HeuristicsOffSkipsThePass)
{
    drives_.MakeFile('C', "scan/f", "xx EVIL xx");
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    Ignore();
    Form4->CheckBox1.SetChecked(false);
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(Form().InfectedCount, 0);
    EXPECT_EQ(Form().ScannedCount, 1);
    Form4->CheckBox1.SetChecked(true);
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(Form().InfectedCount, 1);
}

// "Delete them" alone decides: with "Ignore them", or neither button checked, a hit is only
// counted. In the delete mode the heuristic hit deletes the file, the digest taken before
// still hits, and nothing is left for the window stage.
TEST_F(ScanCheck, DeleteIgnoreAndNeither)
{
    std::string content = Content(700, 5);
    content.replace(50, 4, "EVIL");
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    WriteDigestDatabase(Folder(), {DigestTextOf(content)});
    WriteWindowDatabase(Folder(), WindowTextsOf(content));
    const std::string p = drives_.Windows('C', "scan/f");
    const struct {
        const char* mode;
        int hits;
        std::vector<Row> rows;
        bool stays;
        const char* infectedPanel;
    } cases[] = {
        {"ignore", 10, {}, true, "Infected: 0"},
        {"neither", 10, {}, true, "Infected: 0"},
        {"delete", 2, {{p, "Infected!", "Deleted."}, {p, "Infected!", DeleteFailedText}}, false, "Infected: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        drives_.MakeFile('C', "scan/f", content);
        MakeForm<TForm3>();
        if (std::string(c.mode) == "ignore") {
            Form4->RadioButton3.SetChecked(true);
        } else if (std::string(c.mode) == "neither") {
            Form4->RadioButton1.SetChecked(false);
            Form4->RadioButton3.SetChecked(false);
        } else {
            Form4->RadioButton1.SetChecked(true);
        }
        ScanAndWait(drives_.Windows('C', "scan"));
        EXPECT_EQ(Form().InfectedCount, c.hits);
        EXPECT_EQ(RowsOf(Form()), c.rows);
        EXPECT_EQ(Exists("scan/f"), c.stays);
        EXPECT_EQ(Form().RemovedCount, c.stays ? 0 : 1);
        EXPECT_EQ(Form().bb.Panels()[2].Text(), c.infectedPanel);
        EXPECT_EQ(Form().bb.Panels()[3].Text(), c.stays ? "Removed: 0" : "Removed: 1");
    }
}

// A read-only file is matched like any other, and cannot be deleted: every stage lists it.
TEST_F(ScanCheck, ReadOnlyInfectedFileIsKept)
{
    std::string content = Content(500, 6);
    content.replace(0, 4, "EVIL");
    const std::string host = drives_.MakeFile('C', "scan/f", content);
    ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    WriteDigestDatabase(Folder(), {DigestTextOf(content)});
    WriteWindowDatabase(Folder(), {WindowTextsOf(content)[0]});
    ScanAndWait(drives_.Windows('C', "scan"));
    const Row failed{drives_.Windows('C', "scan/f"), "Infected!", DeleteFailedText};
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{failed, failed, failed}));
    EXPECT_EQ(Form().InfectedCount, 3);
    EXPECT_EQ(Form().RemovedCount, 0);
    EXPECT_TRUE(Exists("scan/f"));
}

// Two workers find the same file: the first hit carried out deletes it, the second is
// listed with the failure wording.
TEST_F(ScanCheck, TwoWorkersFindOneFile)
{
    const std::string content = Content(500, 7);
    drives_.MakeFile('C', "scan/f", content);
    const std::vector<std::string> windows = WindowTextsOf(content);
    WriteWindowDatabase(Folder(), {windows[1], windows[0]});
    ScanAndWait(drives_.Windows('C', "scan"));
    const std::string p = drives_.Windows('C', "scan/f");
    EXPECT_EQ(RowsOf(Form()), (std::vector<Row>{{p, "Infected!", "Deleted."}, {p, "Infected!", DeleteFailedText}}));
    EXPECT_EQ(Form().InfectedCount, 2);
    EXPECT_EQ(Form().RemovedCount, 1);
}

// Worker 1 is still busy with each file when the next one comes: it is waited for, so no
// window is lost, and its hits are carried out on the GUI thread in the order handed over.
TEST_F(ScanCheck, BusyWorkerIsAwaitedAndHitsKeepTheirOrder)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        const std::string content = Content(440, 100 + static_cast<unsigned>(i));
        drives_.MakeFile('C', "scan/f" + std::to_string(i), content);
        texts.push_back(WindowTextsOf(content)[0]);
    }
    WriteSlowWindowDatabase(Folder(), texts, 64u << 20);
    RecordingForm& form = MakeForm<RecordingForm>();
    ScanAndWait(drives_.Windows('C', "scan"));
    ASSERT_EQ(form.walked.size(), 5u);
    EXPECT_EQ(form.paths, form.walked);
    EXPECT_EQ(form.InfectedCount, 5);
    EXPECT_TRUE(form.onGuiThread);
}

// A file removed after the walk listed it: counted, no stage finds it, its path is shown.
TEST_F(ScanCheck, FileGoneBeforeItsCheck)
{
    std::string content = Content(700, 8);
    content.replace(20, 4, "EVIL");
    drives_.MakeFile('C', "scan/a", content);
    drives_.MakeFile('C', "scan/b", content);
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    WriteDigestDatabase(Folder(), {DigestTextOf(content)});
    WriteWindowDatabase(Folder(), WindowTextsOf(content));
    Ignore();
    std::string gone;
    Form().ff.OnMatch = [&](TObject* sender) {
        if (gone.empty()) {
            const bool firstIsA = Form().ff.LastMatch() == drives_.Windows('C', "scan/a");
            gone = drives_.Windows('C', firstIsA ? "scan/b" : "scan/a");
            fs::remove(drives_.Host('C', firstIsA ? "scan/b" : "scan/a"));
        }
        Form().ffMatch(sender);
    };
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(Form().ScannedCount, 2);
    EXPECT_EQ(Form().InfectedCount, 10) << "hits of the remaining file only";
    EXPECT_EQ(Form().bb.Panels()[0].Text(), gone);
}

// A FIFO in the tree neither blocks the check nor gives a hit.
TEST_F(ScanCheck, FifoInTheTree)
{
    const std::string content = Content(500, 9);
    drives_.MakeFile('C', "scan/f", content);
    ASSERT_EQ(::mkfifo(drives_.Host('C', "scan/pipe").c_str(), 0644), 0);
    WriteDigestDatabase(Folder(), {DigestTextOf(content), DigestTextOf("")});
    WriteHeuristicsDatabase(Folder(), {"x"});
    Ignore();
    int reported = 0;
    Form().ff.OnMatch = [&](TObject* sender) {
        ++reported;
        Form().ffMatch(sender);
    };
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(Form().ScannedCount, reported);
    EXPECT_EQ(Form().InfectedCount, 1);
}

// Between the check and the deletion the folder is moved aside and a link to a folder that
// holds a file of the same name put in its place: the deletion does not follow the link, and
// removes the file it checked where that now lies.
class SwappingForm : public TForm3 {
public:
    std::function<void()> swap;
    void DeleteInfected(TCheckedFile& file) override
    {
        if (swap) {
            swap();
            swap = nullptr;
        }
        TForm3::DeleteInfected(file);
    }
};

TEST_F(ScanCheck, SwappedFolderRedirectsNoDeletion)
{
    drives_.MakeFile('C', "scan/dir/victim", "xx EVIL xx");
    drives_.MakeFile('C', "elsewhere/victim", "keep me");
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    SwappingForm& form = MakeForm<SwappingForm>();
    form.swap = [this] {
        fs::rename(drives_.Host('C', "scan/dir"), drives_.Host('C', "scan/dir-old"));
        fs::create_directory_symlink(drives_.Host('C', "elsewhere"), drives_.Host('C', "scan/dir"));
    };
    ScanAndWait(drives_.Windows('C', "scan"));
    EXPECT_EQ(RowsOf(form), (std::vector<Row>{{drives_.Windows('C', "scan/dir/victim"), "Infected!", DeletedText}}));
    EXPECT_TRUE(Exists("elsewhere/victim"));
    EXPECT_FALSE(Exists("scan/dir-old/victim"));
    EXPECT_EQ(form.RemovedCount, 1);
}

// At the end the window waits for the active runs and carries out their hits before its
// search objects go.
TEST_F(ScanCheck, ReleaseAwaitsActiveRunsAndCarriesOutTheirHits)
{
    const std::string content = Content(440, 10);
    drives_.MakeFile('C', "scan/f", content);
    WriteSlowWindowDatabase(Folder(), {WindowTextsOf(content)[0]}, 512u << 20);
    Scan(drives_.Windows('C', "scan"));
    EXPECT_TRUE(Form().Worker(1).IsRunning()) << "the run should outlast the walk";
    form_.reset();
    EXPECT_FALSE(Exists("scan/f"));
}

// Every ASCII letter in its other case.
std::string OtherCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The stored form of the data files, written out byte for byte, so that the data files made
// so far keep matching: the empty file's digest text D41D8CD98F00B204E9800998ECF8427E as the
// 32 bytes the README shows, and window 1 of a file whose bytes 400 to 431 are 0x00 to 0x1F
// (every hexadecimal digit shifted up by 42). The empty file is looked up like any other, and
// both lookups fold letter case.
TEST_F(ScanCheck, DataFilesHoldTheTextsInTheirStoredForm)
{
    const std::string emptyDigest = "n^[nbmncbpZZl\\Z^ocbZZccbompb^\\ao";
    const std::string window = "ZZZ[Z\\Z]Z^Z_Z`ZaZbZcZkZlZmZnZoZp[Z[[[\\[][^[_[`[a[b[c[k[l[m[n[o[p";
    std::string windowed = Content(400, 12);
    for (int b = 0; b < 32; ++b)
        windowed += static_cast<char>(b);
    const struct {
        const char* name;
        std::string content;
        const char* dataFile;
        std::string stored;
    } cases[] = {
        {"the empty file's digest", "", DigestDatabase, emptyDigest},
        {"the empty file's digest in the other letter case", "", DigestDatabase, OtherCase(emptyDigest)},
        {"a window text", windowed, WindowDatabase, window},
        {"a window text in the other letter case", windowed, WindowDatabase, OtherCase(window)},
    };
    ASSERT_NE(OtherCase(emptyDigest), emptyDigest);
    ASSERT_NE(OtherCase(window), window);
    Ignore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDataFile(Folder(), DigestDatabase, "");
        WriteDataFile(Folder(), WindowDatabase, "");
        WriteDataFile(Folder(), c.dataFile, "\r\n" + c.stored + "\r\n");
        drives_.MakeFile('C', "scan/f", c.content);
        ScanAndWait(drives_.Windows('C', "scan"));
        EXPECT_EQ(Form().ScannedCount, 1);
        EXPECT_EQ(Form().InfectedCount, 1);
    }
}

// A window hit is decided by "Delete them" as it stands when the GUI thread carries the hit
// out, not when the worker finds it: here the setting changes in between.
TEST_F(ScanCheck, DeleteModeIsReadWhenAWindowHitIsCarriedOut)
{
    const std::string content = Content(440, 13);
    WriteWindowDatabase(Folder(), {WindowTextsOf(content)[0]});
    const struct {
        const char* name;
        bool deleteWhenFound, deleteWhenCarriedOut;
    } cases[] = {
        {"Delete them when found, Ignore them when carried out", true, false},
        {"Ignore them when found, Delete them when carried out", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drives_.MakeFile('C', "scan/f", content);
        TForm3& form = MakeForm<TForm3>();
        (c.deleteWhenFound ? Form4->RadioButton1 : Form4->RadioButton3).SetChecked(true);
        bool found = false;
        form.ff.OnMatch = [&](TObject* sender) {
            form.ffMatch(sender);
            // The worker counts its hit and hands it over; the walk has handled no message
            // since, so the hit is still to be carried out.
            found = WaitUntilWithoutMessages([&] { return form.InfectedCount == 1; });
            (c.deleteWhenCarriedOut ? Form4->RadioButton1 : Form4->RadioButton3).SetChecked(true);
        };
        ScanAndWait(drives_.Windows('C', "scan"));
        ASSERT_TRUE(found);
        EXPECT_EQ(Exists("scan/f"), !c.deleteWhenCarriedOut);
        EXPECT_EQ(RowsOf(form).size(), c.deleteWhenCarriedOut ? 1u : 0u);
        EXPECT_EQ(form.RemovedCount, c.deleteWhenCarriedOut ? 1 : 0);
    }
}

// "Enable heuristics" and the delete mode are read for each file: a change between two files
// of one walk acts on the second.
TEST_F(ScanCheck, SettingsChangedDuringAWalkActFromTheNextFile)
{
    const std::string content = "xx EVIL xx";
    WriteHeuristicsDatabase(Folder(), {"EVIL"});
    const struct {
        const char* name;
        bool heuristicsBefore, deleteBefore, heuristicsAfter, deleteAfter;
        int hits;
        bool firstStays, secondStays;
    } cases[] = {
        {"heuristics turned off", true, true, false, true, 1, false, true},
        {"heuristics turned on", false, true, true, true, 1, true, false},
        {"Ignore them chosen", true, true, true, false, 2, false, true},
        {"Delete them chosen", true, false, true, true, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drives_.MakeFile('C', "scan/a", content);
        drives_.MakeFile('C', "scan/b", content);
        TForm3& form = MakeForm<TForm3>();
        Form4->CheckBox1.SetChecked(c.heuristicsBefore);
        (c.deleteBefore ? Form4->RadioButton1 : Form4->RadioButton3).SetChecked(true);
        std::vector<std::string> walked;
        form.ff.OnMatch = [&](TObject* sender) {
            walked.push_back(form.ff.LastMatch().substr(drives_.Windows('C').size()));
            form.ffMatch(sender);
            Form4->CheckBox1.SetChecked(c.heuristicsAfter);
            (c.deleteAfter ? Form4->RadioButton1 : Form4->RadioButton3).SetChecked(true);
        };
        ScanAndWait(drives_.Windows('C', "scan"));
        ASSERT_EQ(walked.size(), 2u);
        std::replace(walked[0].begin(), walked[0].end(), '\\', '/');
        std::replace(walked[1].begin(), walked[1].end(), '\\', '/');
        EXPECT_EQ(form.InfectedCount, c.hits);
        EXPECT_EQ(Exists(walked[0]), c.firstStays) << walked[0];
        EXPECT_EQ(Exists(walked[1]), c.secondStays) << walked[1];
    }
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
