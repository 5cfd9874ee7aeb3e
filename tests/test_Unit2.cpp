// The target choice and the scan run: every ready drive, a folder (a drive root too), a file
// with its same-named files below; cancelled choices; "OK" while a stopped walk finishes; two
// scans in a row; results that include every window hit of their scan.

#include "tests/support/QwnProgramFixture.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qwntest;
using Rowset = std::vector<std::vector<std::string>>;
using Unit2 = QwnProgramTest;

TEST_F(Unit2, DesignOfTheTargetChoice)
{
    StartProgram();
    Press(Form1->JvSpeedButton1);
    ASSERT_TRUE(Form2->Visible());
    EXPECT_EQ(Form2->Caption(), "QWN");
    EXPECT_EQ(Form2->BorderStyle(), bsSingle);
    EXPECT_EQ(Form2->RadioButton1.Caption(), "Local Drives");
    EXPECT_EQ(Form2->RadioButton3.Caption(), "Folder");
    EXPECT_EQ(Form2->RadioButton4.Caption(), "File");
    EXPECT_EQ(Form2->Button1.Caption(), "OK");
    EXPECT_TRUE(Form2->RadioButton1.Checked());

    // One group: a click on another choice unchecks the first.
    Press(Form2->RadioButton4);
    EXPECT_FALSE(Form2->RadioButton1.Checked());
    EXPECT_TRUE(Form2->RadioButton4.Checked());
    SaveScreenshot(*Form2, "qwn-target-choice");

    // "Scan" again brings the same window to the front; the choice is kept.
    Press(Form1->JvSpeedButton1);
    EXPECT_TRUE(Form2->Visible());
    EXPECT_TRUE(Form2->RadioButton4.Checked());
}

TEST_F(Unit2, FolderScanListsAndDeletesItsHits)
{
    StartProgram();
    drives_.MakeFile('C', "scan/known.com", DigestKnown());
    drives_.MakeFile('C', "scan/sub/script.vbs", HeuristicKnown());
    drives_.MakeFile('C', "scan/clean.txt", Clean());
    drives_.MakeFile('C', "elsewhere/known.com", DigestKnown());

    std::string title;
    WhenFileDialogOpens([&title, host = drives_.Host('C', "scan")](QFileDialog& dialog) {
        title = dialog.windowTitle().toStdString();
        EXPECT_TRUE(AcceptFileDialog(dialog, host));
    });
    PressScanAndChoose(Form2->RadioButton3);

    EXPECT_EQ(title, "Select Folder to scan");
    EXPECT_EQ(Form3->ff.FileName, "C:\\scan\\*.*");
    EXPECT_FALSE(Form2->Visible());
    EXPECT_FALSE(Form1->Visible()) << "the main window stays hidden while the scanning window is open";
    EXPECT_TRUE(Form3->Visible());
    ASSERT_TRUE(Form5->Visible());
    EXPECT_FALSE(WalkRunning);

    Rowset rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rowset{Row("C:\\scan\\known.com"), Row("C:\\scan\\sub\\script.vbs")}));
    EXPECT_EQ(Totals(), Totals(3, 2, 2));
    EXPECT_EQ(Totals(), Counters());
    EXPECT_FALSE(win::FileExists(drives_.Windows('C', "scan/known.com")));
    EXPECT_TRUE(win::FileExists(drives_.Windows('C', "scan/clean.txt")));
    EXPECT_TRUE(win::FileExists(drives_.Windows('C', "elsewhere/known.com")));
}

// The browser returns a drive root with its separator, so the mask and every path of the
// scan carry two separators after the colon.
TEST_F(Unit2, DriveRootGivesTheDoubledSeparator)
{
    StartProgram();
    drives_.MakeFile('D', "known.com", DigestKnown());
    drives_.MakeFile('D', "dir/script.vbs", HeuristicKnown());

    ChooseFolder(drives_.Host('D'));

    EXPECT_EQ(Form3->ff.FileName, "D:\\\\*.*");
    Rowset rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rowset{Row("D:\\\\dir\\script.vbs"), Row("D:\\\\known.com")}));
    EXPECT_EQ(Totals(), Totals(2, 2, 2));
    EXPECT_FALSE(win::FileExists(drives_.Windows('D', "known.com")));
}

TEST_F(Unit2, LocalDrivesWalkEveryReadyDrive)
{
    StartProgram();
    drives_.MakeFile('C', "a/known.com", DigestKnown());
    drives_.MakeFile('C', "b/clean.txt", Clean());
    drives_.MakeFile('D', "script.vbs", HeuristicKnown());
    drives_.MakeFile('D', "deep/er/clean.txt", Clean());
    Form3->ff.DriveList = "C"; // an earlier setting that the choice must replace

    PressScanAndChoose(Form2->RadioButton1);

    EXPECT_EQ(Form3->ff.DriveList, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") << "emptied, so the walk took every letter";
    EXPECT_EQ(Form3->ff.FileName, "*.*");
    Rowset rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rowset{Row("C:\\a\\known.com"), Row("D:\\script.vbs")}));
    EXPECT_EQ(Totals(), Totals(4, 2, 2));
}

// "Local Drives" with no ready drive ends its walk at once and shows 0 files scanned; a letter
// mapped to a folder that does not exist is a drive that is not ready, passed over silently.
TEST_F(Unit2, LocalDrivesWithoutAReadyDrive)
{
    StartProgram();
    const std::string missing = drives_.Host('D', "no-such-folder");
    const struct {
        const char* name;
        std::string table;
        int files;
    } cases[] = {
        {"no drive at all", "", 0},
        {"one letter, its folder missing", "Q=" + missing, 0},
        {"a letter with a missing folder before a ready drive", "B=" + missing + ";C=" + drives_.Host('C'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drives_.MakeFile('C', "known.com", DigestKnown());
        ::setenv("QWN_DRIVES", c.table.c_str(), 1); // the fixture's drives put it back
        win::ReloadDriveTable();
        if (!Form1->Visible()) {
            Press(Form5->Button1);
            CloseByTitleBar(*Form3);
        }
        scantest::BoxAnswerer boxes;
        PressScanAndChoose(Form2->RadioButton1);
        ASSERT_TRUE(Form5->Visible());
        EXPECT_EQ(Totals(), Totals(c.files, c.files, c.files));
        EXPECT_TRUE(boxes.Texts().empty());
    }
}

TEST_F(Unit2, FileScanChecksItsSameNamedFilesBelow)
{
    StartProgram();
    drives_.MakeFile('C', "top/known.com", DigestKnown());
    drives_.MakeFile('C', "top/sub/deeper/known.com", DigestKnown());
    drives_.MakeFile('C', "top/other.com", DigestKnown());
    drives_.MakeFile('C', "known.com", DigestKnown()); // above the chosen file's folder

    std::string title;
    WhenFileDialogOpens([&title, host = drives_.Host('C', "top/known.com")](QFileDialog& dialog) {
        title = dialog.windowTitle().toStdString();
        EXPECT_TRUE(AcceptFileDialog(dialog, host));
    });
    PressScanAndChoose(Form2->RadioButton4);

    EXPECT_EQ(title, "Select File to Scan");
    EXPECT_EQ(Form3->ff.FileName, "C:\\top\\known.com");
    Rowset rows = Rows();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Rowset{Row("C:\\top\\known.com"), Row("C:\\top\\sub\\deeper\\known.com")}));
    EXPECT_EQ(Totals(), Totals(2, 2, 2));
    EXPECT_TRUE(win::FileExists(drives_.Windows('C', "top/other.com")));
    EXPECT_TRUE(win::FileExists(drives_.Windows('C', "known.com")));
}

// Cancelled, before any scan and after one: nothing walked, no results, the main window back,
// the walker as it was.
TEST_F(Unit2, CancelledChoiceStartsNothing)
{
    StartProgram();
    drives_.MakeFile('C', "earlier/known.com", DigestKnown());
    drives_.MakeFile('C', "earlier/clean.txt", Clean());
    for (bool afterAScan : {false, true}) {
        if (afterAScan) {
            ChooseFolder(drives_.Host('C', "earlier"));
            ASSERT_TRUE(Form5->Visible());
            Press(Form5->Button1);
            CloseByTitleBar(*Form3);
            ASSERT_TRUE(Form1->Visible());
        }
        for (TRadioButton* choice : {&Form2->RadioButton3, &Form2->RadioButton4}) {
            SCOPED_TRACE(std::string(afterAScan ? "after a scan, " : "") + choice->Caption());
            drives_.MakeFile('C', "earlier/known.com", DigestKnown());
            const std::string fileName = Form3->ff.FileName;
            const int rows = Form3->ListView1.Items().Count();
            const int scanned = Form3->ScannedCount;
            CancelNextFileDialog();
            PressScanAndChoose(*choice);
            EXPECT_TRUE(Form1->Visible());
            EXPECT_FALSE(Form2->Visible());
            EXPECT_FALSE(Form3->Visible());
            EXPECT_FALSE(Form5->Visible());
            EXPECT_EQ(Form3->ff.FileName, fileName);
            EXPECT_EQ(Form3->ListView1.Items().Count(), rows);
            EXPECT_EQ(Form3->ScannedCount, scanned);
            EXPECT_TRUE(win::FileExists(drives_.Windows('C', "earlier/known.com")));
        }
    }
}

// The second scan starts with its counters at 0; the rows of the first stay above its own; the
// results window left open shows the new totals. Window hits of the first scan, found late by
// slow lookups, are all in the first results and none in the second.
TEST_F(Unit2, TwoScansInARow)
{
    // A big tdb.ldb keeps the window lookups busy well after the walk of a small folder.
    WriteDataFile(Folder(), WindowDatabase,
                  std::string(48 << 20, 'z') + CodedEntries({WindowTextsOf(WindowKnown()).at(0)}));
    StartProgram();
    drives_.MakeFile('C', "first/window.bin", WindowKnown());
    drives_.MakeFile('C', "first/known.com", DigestKnown());
    drives_.MakeFile('C', "second/known.com", DigestKnown());
    drives_.MakeFile('C', "second/clean.txt", Clean());
    drives_.MakeFile('C', "second/more/clean.txt", Clean());

    ChooseFolder(drives_.Host('C', "first"));
    ASSERT_TRUE(Form5->Visible());
    EXPECT_EQ(Totals(), Totals(2, 2, 2));
    Rowset rows = Rows();
    std::sort(rows.begin(), rows.end());
    const Rowset firstRows{Row("C:\\first\\known.com"), Row("C:\\first\\window.bin")};
    EXPECT_EQ(rows, firstRows);

    // Back to the main window by closing the scanning window; the results stay open.
    CloseByTitleBar(*Form3);
    ASSERT_TRUE(Form1->Visible());
    ChooseFolder(drives_.Host('C', "second"));
    ASSERT_TRUE(Form5->Visible());
    EXPECT_EQ(Totals(), Totals(3, 1, 1));
    EXPECT_EQ(Totals(), Counters());
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], Row("C:\\second\\known.com"));
    rows.pop_back();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, firstRows);
    EXPECT_EQ(Form3->bb.Panels()[2].Text(), "Infected: 1");
}

// Every window of a file found, by lookups slower than the walk: the results come up only once
// all of them are in, and its labels equal the counters.
TEST_F(Unit2, ResultsIncludeLateWindowHits)
{
    const std::string infected = std::string(400, 'a') + std::string(263, 'W') + "tail";
    const std::vector<std::string> windows = WindowTextsOf(infected);
    ASSERT_EQ(windows.size(), 8u);
    WriteDataFile(Folder(), WindowDatabase, std::string(48 << 20, 'z') + CodedEntries(windows));
    WriteHeuristicsDatabase(Folder(), {"never-found-pattern"});
    StartProgram();
    drives_.MakeFile('C', "slow/infected.bin", infected);

    for (const bool deleteMode : {false, true}) {
        SCOPED_TRACE(deleteMode ? "Delete them" : "Ignore them");
        drives_.MakeFile('C', "slow/infected.bin", infected);
        if (!Form1->Visible()) {
            Press(Form5->Button1);
            CloseByTitleBar(*Form3);
        }
        ASSERT_TRUE(Form1->Visible());
        Press(Form1->JvSpeedButton4);
        Press(deleteMode ? Form4->RadioButton1 : Form4->RadioButton3);
        Press(Form4->Button1);
        const int rowsBefore = Form3->ListView1.Items().Count();

        ChooseFolder(drives_.Host('C', "slow"));

        ASSERT_TRUE(Form5->Visible());
        EXPECT_EQ(Totals(), Totals(1, 8, deleteMode ? 1 : 0));
        EXPECT_EQ(Totals(), Counters());
        const Rowset rows = Rows();
        if (!deleteMode) {
            EXPECT_EQ(static_cast<int>(rows.size()), rowsBefore);
            continue;
        }
        ASSERT_EQ(static_cast<int>(rows.size()), rowsBefore + 8);
        const std::string path = "C:\\slow\\infected.bin";
        EXPECT_EQ(rows[rowsBefore], Row(path, DeletedText));
        for (std::size_t i = rowsBefore + 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], Row(path, DeleteFailedText));
    }
}

// A failure that escapes the walk reaches the error box; the run ends without results and the
// next scan can start.
TEST_F(Unit2, FailureOfTheWalkPresentsNoResults)
{
    StartProgram();
    drives_.MakeFile('C', "scan/a.txt", Clean());
    const TNotifyEvent check = Form3->ff.OnMatch;
    Form3->ff.OnMatch = [](TObject*) { throw EInvalidOperation("the check failed"); };
    const auto box = AnswerNextBox(QMessageBox::Ok);
    ChooseFolder(drives_.Host('C', "scan"));
    EXPECT_TRUE(box->Answered);
    EXPECT_EQ(box->Text, "the check failed");
    EXPECT_FALSE(WalkRunning);
    EXPECT_FALSE(Form5->Visible());

    Form3->ff.OnMatch = check;
    CloseByTitleBar(*Form3);
    ChooseFolder(drives_.Host('C', "scan"));
    ASSERT_TRUE(Form5->Visible());
    EXPECT_EQ(Totals(), Totals(1, 0, 0));
}

// Stopped in the middle of a big file: the main window is back at once, "OK" does nothing
// until the walk has returned and the results are up, and works again afterwards.
TEST_F(Unit2, OkIgnoredWhileAStoppedWalkFinishes)
{
    std::vector<std::string> patterns;
    for (int i = 0; i < 12; ++i)
        patterns.push_back("absent-pattern-" + std::to_string(i));
    WriteHeuristicsDatabase(Folder(), patterns);
    StartProgram();
    drives_.MakeFile('C', "big/large.bin", std::string(3 << 20, 'x'));
    drives_.MakeFile('D', "other.txt", Clean());

    struct Seen {
        bool stopped = false;
        bool mainShownAtOnce = false;
        bool scanningHidden = false;
        bool resultsEarly = false;
        bool okIgnored = false;
        bool walkRunning = false;
        int scannedAtStop = -1;
    } seen;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (Form3->ScannedCount < 1 || seen.stopped)
            return;
        seen.stopped = true;
        watcher.stop();
        seen.scannedAtStop = Form3->ScannedCount;
        const auto box = AnswerNextBox(QMessageBox::Yes);
        Press(Form3->SpeedButton1);
        EXPECT_TRUE(box->Answered);
        EXPECT_EQ(box->Text, "Stop Scanning?");
        EXPECT_EQ(box->Icon, QMessageBox::Warning);
        seen.mainShownAtOnce = Form1->Visible();
        seen.scanningHidden = !Form3->Visible();
        seen.resultsEarly = Form5->Visible();
        // A new scan of every drive, chosen while the stopped walk still reads the big file.
        Press(Form1->JvSpeedButton1);
        Press(Form2->RadioButton1);
        Press(Form2->Button1);
        seen.okIgnored = Form2->Visible() && !Form5->Visible();
        seen.walkRunning = WalkRunning;
    });
    watcher.start();

    ChooseFolder(drives_.Host('C', "big"));

    EXPECT_TRUE(seen.stopped);
    EXPECT_EQ(seen.scannedAtStop, 1);
    EXPECT_TRUE(seen.mainShownAtOnce);
    EXPECT_TRUE(seen.scanningHidden);
    EXPECT_FALSE(seen.resultsEarly);
    EXPECT_TRUE(seen.okIgnored);
    EXPECT_TRUE(seen.walkRunning);
    ASSERT_TRUE(Form5->Visible()) << "a stopped walk presents its results as a full one";
    EXPECT_EQ(Totals(), Totals(1, 0, 0)) << "the big file was checked to its end";
    EXPECT_FALSE(WalkRunning);

    // The target choice is still open; now "OK" starts the scan of every drive.
    ASSERT_TRUE(Form2->Visible());
    Press(Form2->Button1);
    EXPECT_FALSE(Form2->Visible());
    EXPECT_EQ(Totals(), Totals(2, 0, 0));
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
