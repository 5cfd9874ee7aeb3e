// doxu end to end: the program's two windows made as the program makes them, two temporary
// folders mapped as the drives c: and d:, the data files and the settings file in the
// program's folder, real file changes picked up by the watchers (on inotify, and on fanotify
// where the process may use it), and the tray menu and its boxes driven as a person would.

#include "monitor/Unit1.h"
#include "monitor/Unit4.h"
#include "platform/jvcl/JvScheduledEvents.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "platform/win/ChangeNotify.h"
#include "platform/win/ChangeNotifyTesting.h"
#include "scanner/DataFiles.h"
#include "scanner/ScanForm.h"
#include "scanner/Unit4.h"
#include "tests/support/ChangeBackends.h"
#include "tests/support/ChangeRecords.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/DeepTrees.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/HostFiles.h"
#include "tests/support/Lease.h"
#include "tests/support/ScanWindowFixture.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestScheduleClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A new file, written with one call, so that every change the watcher reports of it comes
// after its whole content is there (rewriting a file would first report it truncated).
void WriteNew(const std::string& hostPath, const std::string& bytes, mode_t mode = 0644)
{
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << hostPath;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
}

// An executable stand-in for a program started through the shell: it leaves a marker file
// beside itself.
void WriteStandIn(const std::string& hostPath)
{
    WriteHostFile(hostPath, "#!/bin/sh\n: > \"$0.ran\"\n");
    fs::permissions(hostPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

struct Row {
    std::string file, status, action;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.file << " | " << row.status << " | " << row.action;
}

const char SettingsDelete[] = "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n";

class DoxuTest : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveProgramFiles();
        WriteHeuristicsDatabase(Folder(), {"no such pattern"});
        WriteDigestDatabase(Folder(), {DigestTextOf(infected_)});
        WriteWindowDatabase(Folder(), {});
    }
    void TearDown() override
    {
        Application->DestroyForms();
        RemoveProgramFiles();
        win::SetChangeBackend(win::ChangeBackend::Automatic);
    }

    static std::string Folder() { return scantest::ProgramFolder(); }
    static std::string InFolder(const std::string& name) { return Folder() + "/" + name; }
    void RemoveProgramFiles()
    {
        for (const char* name : {DigestDatabase, WindowDatabase, HeuristicsDatabase, SettingsFile, "qwn", "qwn.ran",
                                 "fetchup", "fetchup.ran"})
            fs::remove(InFolder(name));
    }

    // The windows, as the program makes them.
    static void CreateWindows()
    {
        Application->SetTitle("QWN DOXU");
        Application->CreateForm(Form1);
        Application->CreateForm(Form4);
        BindSettingsHandlers(*Form4);
    }
    // As the message loop begins: the main window is shown.
    static void Start()
    {
        CreateWindows();
        Form1->Show();
    }

    // The path as the monitor forms it: the watcher's lower-case root and the name.
    static std::string MonitorPath(char drive, std::string relative)
    {
        std::replace(relative.begin(), relative.end(), '/', '\\');
        return std::string{static_cast<char>(std::tolower(static_cast<unsigned char>(drive))), ':', '\\'} + relative;
    }
    static std::vector<std::string> Log()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < Form1->ListBox1.Items().Count(); ++i)
            lines.push_back(Form1->ListBox1.Items()[i]);
        return lines;
    }
    static int ChangeLines(const std::string& path)
    {
        const std::vector<std::string> lines = Log();
        return static_cast<int>(std::count(lines.begin(), lines.end(), path + " -- Scanned ON MODIFIED"));
    }
    static std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        TListItems& items = Form1->ListView1.Items();
        for (int i = 0; i < items.Count(); ++i) {
            const TListItem& item = items[i];
            rows.push_back({item.Caption(), item.SubItems().Count() > 0 ? item.SubItems()[0] : "",
                            item.SubItems().Count() > 1 ? item.SubItems()[1] : ""});
        }
        return rows;
    }
    static std::string Panel() { return Form1->bb.Panels()[0].Text(); }
    static int Balloons() { return Form1->JvTrayIcon1.BalloonCount(); }

    // Writes a new file on the drive and waits until the monitor has logged its change.
    std::string Change(char drive, const std::string& relative, const std::string& bytes, mode_t mode = 0644)
    {
        WriteNew(drives_.Host(drive, relative), bytes, mode);
        const std::string path = MonitorPath(drive, relative);
        EXPECT_TRUE(WaitUntil([&] { return ChangeLines(path) > 0; })) << "no change logged for " << path;
        return path;
    }
    // Every change made on the drive before this call has been handled when it returns: a
    // watcher reports the changes of its drive in order, so the line of a fresh file comes
    // after all of them.
    void Settle(char drive)
    {
        Change(drive, "settle-" + std::to_string(++settles_) + ".txt", "s");
    }

    // Clicks the item of the tray icon's menu, opened by a left or a right click.
    static void ChooseFromTray(const std::string& caption, bool leftClick = true)
    {
        if (leftClick)
            Form1->JvTrayIcon1.LeftClick();
        else
            Form1->JvTrayIcon1.RightClick();
        ASSERT_TRUE(Form1->JvPopupMenu1.IsOpen());
        ASSERT_TRUE(ClickMenuItem(Form1->JvPopupMenu1.Menu(), caption)) << caption;
    }
    // Opens the settings window from the tray menu; it loads the settings file.
    static void OpenOptions()
    {
        ChooseFromTray("Options");
        ASSERT_TRUE(WaitUntil([] { return Form4->Visible(); }));
    }

    const std::string infected_ = "X5O-like sample " + Content(200, 1);
    TempDrives drives_{"CD"};
    int settles_ = 0;
};

// The tests that need real changes run on each backend of the change notification.
class DoxuChanges : public DoxuTest, public testing::WithParamInterface<win::ChangeBackend> {
protected:
    void SetUp() override
    {
        DoxuTest::SetUp();
        if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
            GTEST_SKIP() << *reason;
    }
};

// ---- The window and its start-up ------------------------------------------------------------

TEST_F(DoxuTest, TheMonitorWindowAsDesigned)
{
    CreateWindows();
    TForm1& form = *Form1;
    EXPECT_EQ(form.Caption(), "DOXU");
    EXPECT_EQ(form.ClientWidth(), 664);
    EXPECT_EQ(form.ClientHeight(), 479);
    EXPECT_EQ(form.Position(), poDesktopCenter);

    // The log above the hit list, the hit list above the status bar.
    EXPECT_EQ(form.ListBox1.Top(), 0);
    EXPECT_EQ(form.ListBox1.Width(), 664);
    EXPECT_EQ(form.ListBox1.Height(), 310);
    EXPECT_EQ(form.ListBox1.Font().Name(), "Courier New");
    EXPECT_EQ(form.ListBox1.Font().Height(), -11);
    EXPECT_EQ(form.ListBox1.ItemHeight(), 14);
    EXPECT_EQ(form.ListView1.Top(), 310);
    EXPECT_EQ(form.ListView1.Height(), 150);
    EXPECT_EQ(form.ListView1.Width(), 664);
    EXPECT_EQ(form.ListView1.Top() + form.ListView1.Height(), form.bb.Top());
    EXPECT_EQ(form.bb.Top() + form.bb.Height(), 479);
    ASSERT_EQ(form.ListView1.Columns().Count(), 3);
    EXPECT_EQ(form.ListView1.Columns()[0].Caption(), "File");
    EXPECT_EQ(form.ListView1.Columns()[1].Caption(), "Status");
    EXPECT_EQ(form.ListView1.Columns()[2].Caption(), "Action");
    ASSERT_EQ(form.bb.Panels().Count(), 1);
    EXPECT_EQ(form.bb.Panels()[0].Width(), 150);
    EXPECT_EQ(form.bb.Panels()[0].Text(), "Infected: 0");

    EXPECT_EQ(form.Button2.Caption(), "Active");
    EXPECT_EQ(form.Button2.Left(), 8);
    EXPECT_EQ(form.Button2.Top(), 456);
    EXPECT_EQ(form.Button2.Width(), 1);
    EXPECT_EQ(form.Button2.Height(), 1);
    EXPECT_EQ(form.Timer1.Interval(), 200u);
    EXPECT_TRUE(form.Timer1.Enabled());

    EXPECT_TRUE(form.JvTrayIcon1.Active()) << "in the notification area from creation on";
    EXPECT_EQ(form.JvTrayIcon1.PopupMenu(), &form.JvPopupMenu1);
    EXPECT_EQ(form.JvTrayIcon1.DropDownMenu(), &form.JvPopupMenu1);
    EXPECT_EQ(MenuCaptions(form.JvPopupMenu1.Menu()), "Open QWN, Options, About, -, Exit");

    // Created, not started: watchers off, schedule waiting, settings in their design state.
    for (int k = 1; k <= WatcherCount; ++k)
        EXPECT_FALSE(form.Watcher(k).Active()) << k;
    EXPECT_FALSE(form.sch.Events(0).Started());
    EXPECT_FALSE(Form4->Visible());
    EXPECT_TRUE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton3.Checked());
    EXPECT_FALSE(Form4->RadioButton1.Checked());
}

TEST_F(DoxuTest, WatchersCoverEveryDriveRootInTheirOrder)
{
    CreateWindows();
    const std::string letters = "abcdefghijklmnopqrstvwuxyz";
    for (int k = 1; k <= WatcherCount; ++k) {
        SCOPED_TRACE("d" + std::to_string(k));
        const TDirMonitor& watcher = Form1->Watcher(k);
        EXPECT_EQ(watcher.Name, "d" + std::to_string(k));
        const std::string root{letters[static_cast<std::size_t>(k - 1)], ':', '\\'};
        EXPECT_EQ(watcher.Directory, root);
        EXPECT_TRUE(watcher.WatchSubtree);
        EXPECT_EQ(watcher.BuildNotifyFilter(), 0x070u);
        EXPECT_TRUE(watcher.FilterAction == TActionFilter{faMODIFIED});
        EXPECT_TRUE(static_cast<bool>(watcher.OnChange));
    }
    EXPECT_EQ(&Form1->Watcher(23), &Form1->d23);
    EXPECT_EQ(Form1->d23.Directory, "u:\\");
}

TEST_F(DoxuTest, StartUpActivatesTheMappedDrivesAndLogsTheOthersInOrder)
{
    const TScheduleTime before = LocalNow();
    Start();
    const TScheduleTime after = LocalNow();

    std::vector<std::string> expected;
    for (const char letter : std::string("abefghijklmnopqrstvwuxyz"))
        expected.push_back("Invalid drive: " + std::string{letter, ':', '\\'});
    EXPECT_EQ(Log(), expected);
    for (int k = 1; k <= WatcherCount; ++k)
        EXPECT_EQ(Form1->Watcher(k).Active(), k == 3 || k == 4) << "d" << k;

    EXPECT_EQ(Form1->WindowDbPath, DataFilePath(WindowDatabase));
    ASSERT_EQ(Form1->Memo1.Lines().Count(), 1);
    EXPECT_EQ(Form1->Memo1.Lines()[0], "no such pattern");

    // Out of sight: hidden to the notification area at once.
    EXPECT_FALSE(Form1->Visible());

    // The schedule runs from the stored settings, the first run on a whole hour of a weekday.
    TJvEventCollectionItem& update = Form1->sch.Events(0);
    EXPECT_EQ(update.Name, "Update");
    ASSERT_TRUE(update.Started());
    ASSERT_TRUE(update.NextFire().has_value());
    EXPECT_TRUE(*update.NextFire() == NextRunTime(update, before) || *update.NextFire() == NextRunTime(update, after));
    EXPECT_EQ(ScheduleTimeToText(update.StartDate), "2007/12/13 11:54:57.000");
    EXPECT_TRUE(update.Daily_EveryWeekDay);
    EXPECT_EQ(update.Freq_StartTime, 0);
    EXPECT_EQ(update.Freq_EndTime, 86399000);
    EXPECT_EQ(update.Freq_Interval, 3600000);
    EXPECT_FALSE(update.CountMissedEvents);
    EXPECT_TRUE(Form1->sch.AutoSave);
}

TEST_F(DoxuTest, WithoutHeuristicsDbTheStartStopsAtTheErrorBoxAndTheTrayMenuStillWorks)
{
    fs::remove(InFolder(HeuristicsDatabase));
    auto error = AnswerNextBox(QMessageBox::Ok);
    Start();
    ASSERT_TRUE(error->Answered);
    EXPECT_EQ(error->Title, "QWN DOXU");
    EXPECT_NE(error->Text.find(HeuristicsDatabase), std::string::npos) << error->Text;

    EXPECT_TRUE(Log().empty());
    for (int k = 1; k <= WatcherCount; ++k)
        EXPECT_FALSE(Form1->Watcher(k).Active()) << "d" << k;
    EXPECT_TRUE(Form1->WindowDbPath.empty());
    EXPECT_FALSE(Form1->sch.Events(0).Started());
    EXPECT_EQ(win::OpenChangeNotifyObjects().directories, 0);
    EXPECT_TRUE(WaitUntil([] { return !Form1->Visible(); }, 1s)) << "the window stays out of sight";

    auto about = AnswerNextBox(QMessageBox::Ok);
    ChooseFromTray("About");
    ASSERT_TRUE(WaitUntil([&] { return about->Answered; }));
    EXPECT_EQ(about->Text, "QWN DOXU Module. Version 1.00");
    OpenOptions();
    EXPECT_TRUE(Form4->RadioButton1.Checked()) << "no qwn.ini: the defaults";
}

// A failure that ends the watchers' activation run (a drive that opens but whose read request
// fails) ends the start-up there: the error box shows it, no later watcher is tried, the
// application is not hidden to the notification area and the schedule does not start.
TEST_F(DoxuTest, AFailureThatEndsTheActivationRunEndsTheStartUp)
{
    win::FailNextChangeNotifyCall(win::ChangeNotifyCall::ReadDirectoryChanges);
    auto error = AnswerNextBox(QMessageBox::Ok);
    Start();
    ASSERT_TRUE(error->Answered);
    EXPECT_EQ(error->Title, "QWN DOXU");
    EXPECT_EQ(error->Text, "Error en \"ReadDirectoryChanges\"");

    // a: and b: are no drives; c: failed, and the run ended there.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Invalid drive: a:\\", "Invalid drive: b:\\"}));
    for (int k = 1; k <= WatcherCount; ++k)
        EXPECT_FALSE(Form1->Watcher(k).Active()) << "d" << k;
    EXPECT_EQ(Form1->WindowDbPath, DataFilePath(WindowDatabase)) << "the steps before it ran";
    EXPECT_FALSE(Form1->Widget()->isMinimized()) << "hidden to the notification area";
    EXPECT_FALSE(Form1->sch.Events(0).Started());
}

// ---- The tray menu ---------------------------------------------------------------------------

TEST_F(DoxuTest, AboutShowsThePlainBoxWithTheTitle)
{
    Start();
    for (const bool leftClick : {true, false}) {
        SCOPED_TRACE(leftClick ? "left click" : "right click");
        auto about = AnswerNextBox(QMessageBox::Ok);
        ChooseFromTray("About", leftClick);
        ASSERT_TRUE(WaitUntil([&] { return about->Answered; }));
        EXPECT_EQ(about->Title, "QWN DOXU");
        EXPECT_EQ(about->Text, "QWN DOXU Module. Version 1.00");
        EXPECT_EQ(about->Icon, QMessageBox::NoIcon);
    }
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(DoxuTest, TheTrayMenuAsAPersonSeesIt)
{
    Start();
    Form1->JvTrayIcon1.RightClick();
    ASSERT_TRUE(Form1->JvPopupMenu1.IsOpen());
    EXPECT_EQ(MenuCaptions(Form1->JvPopupMenu1.Menu()), "Open QWN, Options, About, -, Exit");
    EXPECT_FALSE(SaveScreenshot(Form1->JvPopupMenu1.Menu(), "doxu-tray-menu").empty());
    Form1->JvPopupMenu1.CloseUp();
    EXPECT_FALSE(Form1->JvPopupMenu1.IsOpen());
}

TEST_F(DoxuTest, OpenQwnStartsTheScannerFromTheProgramFolder)
{
    Start();
    // Nothing to start: the shell call fails without a message of the program's own.
    Form1->OpenQWN1Click(nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    WriteStandIn(InFolder("qwn"));
    const fs::path previous = fs::current_path();
    fs::current_path(drives_.Host('D'));
    ChooseFromTray("Open QWN");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(InFolder("qwn.ran")); }));
    fs::current_path(previous);
}

TEST_F(DoxuTest, TheUpdateRunShowsItsBalloonAndStartsTheUpdater)
{
    Start();
    WriteStandIn(InFolder("fetchup"));
    const int before = Balloons();
    bool snooze = false;
    Form1->schEvents0Execute(&Form1->sch.Events(0), snooze);
    ASSERT_EQ(Balloons(), before + 1);
    const TBalloonRecord& balloon = *Form1->JvTrayIcon1.LastBalloon();
    EXPECT_EQ(balloon.Title, "QWN");
    EXPECT_EQ(balloon.Text, "Checking for updates...");
    EXPECT_EQ(balloon.Kind, btInfo);
    EXPECT_EQ(balloon.TimeoutMs, 5000);
    EXPECT_FALSE(balloon.Shown) << "no notification area here";
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(InFolder("fetchup.ran")); }));

    // Without the updater the balloon still comes, and nothing else.
    fs::remove(InFolder("fetchup"));
    Form1->schEvents0Execute(&Form1->sch.Events(0), snooze);
    EXPECT_EQ(Balloons(), before + 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The schedule's own timing thread starts the update run on the whole hour, on the GUI thread:
// here the clock of the test, moved from a Tuesday's 10:30 to 11:00.
TEST_F(DoxuTest, TheScheduleRunsTheUpdateOnTheHour)
{
    WriteStandIn(InFolder("fetchup"));
    const auto clock = std::make_shared<TestScheduleClock>(MakeScheduleTime(2024, 5, 14, 10, 30));
    Application->SetTitle("QWN DOXU");
    Application->CreateForm(Form1, std::shared_ptr<TScheduleClock>(clock));
    Application->CreateForm(Form4);
    BindSettingsHandlers(*Form4);
    Form1->Show();

    TJvEventCollectionItem& update = Form1->sch.Events(0);
    ASSERT_TRUE(update.NextFire().has_value());
    EXPECT_TRUE(*update.NextFire() == MakeScheduleTime(2024, 5, 14, 11, 0));
    EXPECT_EQ(Balloons(), 0);

    clock->Set(MakeScheduleTime(2024, 5, 14, 11, 0));
    ASSERT_TRUE(WaitUntil([] { return Balloons() == 1; }));
    const TBalloonRecord& balloon = *Form1->JvTrayIcon1.LastBalloon();
    EXPECT_EQ(balloon.Title, "QWN");
    EXPECT_EQ(balloon.Text, "Checking for updates...");
    EXPECT_EQ(balloon.Kind, btInfo);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(InFolder("fetchup.ran")); }));
    EXPECT_EQ(update.RunCount(), 1);
    ASSERT_TRUE(update.NextFire().has_value());
    EXPECT_TRUE(*update.NextFire() == MakeScheduleTime(2024, 5, 14, 12, 0));
}

TEST_F(DoxuTest, OptionsLoadsTheSettingsAtEveryShowAndItsCloseWritesThem)
{
    WriteHostFile(InFolder(SettingsFile), "[Settings]\r\nUseHeuristics=0\r\nDelete=1\r\nIgnore=0\r\n");
    Start();
    EXPECT_TRUE(Form4->CheckBox1.Checked()) << "not read before the window is shown";
    OpenOptions();
    EXPECT_FALSE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton1.Checked());
    EXPECT_FALSE(SaveScreenshot(*Form4, "doxu-settings-window").empty());

    // Chosen again while open: brought to the front, not loaded again.
    Form4->RadioButton3.SetChecked(true);
    OpenOptions();
    EXPECT_TRUE(Form4->RadioButton3.Checked());

    Form4->Button1.Click();
    EXPECT_FALSE(Form4->Visible());
    EXPECT_EQ(ReadHostFile(InFolder(SettingsFile)),
              std::string("[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n"));

    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    OpenOptions();
    EXPECT_TRUE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton1.Checked());
}

// Exit runs in the program's own message loop: No goes on as before, Yes ends the loop, and
// nothing writes the settings file, not even with the settings window open and changed.
TEST_F(DoxuTest, ExitAnsweredNoGoesOnAndYesEndsTheProgramWithoutWritingTheSettings)
{
    CreateWindows();
    bool endedByYes = false;
    QTimer::singleShot(0, [&] {
        [&] {
            ASSERT_TRUE(Form1->d3.Active());
            OpenOptions();
            Form4->RadioButton3.SetChecked(true);

            auto no = AnswerNextBox(QMessageBox::No);
            ChooseFromTray("Exit");
            ASSERT_TRUE(WaitUntil([&] { return no->Answered; }));
            EXPECT_EQ(no->Text, "You are about to exit QWN and stop the DOXU. Are you sure?");
            EXPECT_EQ(no->Icon, QMessageBox::Warning);
            WaitUntil([] { return false; }, 100ms);
            EXPECT_FALSE(Application->Terminated());
            EXPECT_TRUE(Form1->d3.Active());
            EXPECT_TRUE(Form4->Visible());

            auto yes = AnswerNextBox(QMessageBox::Yes);
            ChooseFromTray("Exit", false);
            ASSERT_TRUE(WaitUntil([&] { return yes->Answered; }));
            endedByYes = WaitUntil([] { return Application->Terminated(); });
        }();
        Application->Terminate(); // whatever happened above, the loop ends
    });
    Application->Run();
    Form1->WaitForWorkers();
    EXPECT_TRUE(endedByYes);
    EXPECT_FALSE(fs::exists(InFolder(SettingsFile)));
    Application->DestroyForms();
    EXPECT_FALSE(fs::exists(InFolder(SettingsFile)));
}

// How often text occurs in all.
int Occurrences(const std::string& all, const std::string& text)
{
    int count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

// Where the desktop has no notification area (as offscreen), the menu and so "Options" can
// never be reached: doxu says so on standard error, once.
TEST_F(DoxuTest, WithoutANotificationAreaDoxuSaysOnceThatItsMenuCannotBeShown)
{
    ASSERT_FALSE(TJvTrayIcon::NotificationAreaAvailable());
    testing::internal::CaptureStderr();
    Start();
    auto about = AnswerNextBox(QMessageBox::Ok);
    ChooseFromTray("About");
    EXPECT_TRUE(WaitUntil([&] { return about->Answered; }));
    WaitUntil([] { return false; }, 500ms); // the window is hidden again, twice over
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, NoNotificationAreaText), 1) << err;
    EXPECT_NE(err.find("Options"), std::string::npos);
}

// When the system's limit of inotify watches leaves part of the drives unwatched, doxu says
// so once, on standard error with the remedies and in its change log, however many drives
// are cut short; the folders that are watched are checked as before.
TEST_F(DoxuTest, TheWatchLimitIsSaidOnceOnStandardErrorAndInTheChangeLog)
{
    struct Limit {
        Limit()
        {
            win::SetChangeBackend(win::ChangeBackend::Inotify);
            win::LimitInotifyWatches(3);
        }
        ~Limit() { win::LimitInotifyWatches(-1); }
    } limit;
    for (const char drive : {'C', 'D'}) {
        for (int i = 0; i < 10; ++i)
            drives_.MakeFolder(drive, "folder" + std::to_string(i) + "/below");
    }
    testing::internal::CaptureStderr();
    Start();
    const auto limitLines = [] {
        const std::vector<std::string> lines = Log();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind(WatchLimitLogText, 0) == 0; });
    };
    EXPECT_TRUE(WaitUntil([&] { return limitLines() > 0; }));
    Settle('C');
    Settle('D');
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(limitLines(), 1);
    EXPECT_EQ(Occurrences(err, "limit of inotify watches"), 1) << err;
    EXPECT_NE(err.find("as root"), std::string::npos) << err;
    EXPECT_NE(err.find("fs.inotify.max_user_watches"), std::string::npos) << err;
}

// Changes lost while doxu could not read them (held up, as by a busy machine) are said in one
// line of the change log and on standard error, and every file changed meanwhile is checked:
// the infected one among them is deleted.
TEST_F(DoxuTest, LostChangesAreSaidOnceAndEveryChangedFileIsChecked)
{
    constexpr int Files = 20000; // on inotify, far more events than the kernel's queue holds
    constexpr int Folders = 200; // each check walks the changed file's folder
    win::SetChangeBackend(win::ChangeBackend::Inotify);
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    for (int f = 0; f < Folders; ++f)
        drives_.MakeFolder('C', "burst/d" + std::to_string(f));
    testing::internal::CaptureStderr();
    Start();
    OpenOptions();
    Settle('C');
    const auto relative = [](int i) { return "burst/d" + std::to_string(i % Folders) + "/f" + std::to_string(i) + ".bin"; };
    win::HoldChangeReading(true);
    for (int i = 0; i < Files; ++i)
        WriteNew(drives_.Host('C', relative(i)), i == Files / 2 ? infected_ : "clean");
    win::HoldChangeReading(false);
    const auto lostLines = [] {
        const std::vector<std::string> lines = Log();
        return std::count(lines.begin(), lines.end(), std::string(ChangesLostLogText) + "c:\\");
    };
    const auto allLogged = [&] {
        const std::vector<std::string> lines = Log();
        const std::set<std::string> logged(lines.begin(), lines.end());
        for (int i = Files - 1; i >= 0; --i) {
            if (!logged.count(MonitorPath('C', relative(i)) + " -- Scanned ON MODIFIED"))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(allLogged, 240s)) << "not every changed file was logged";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lostLines(), 1);
    EXPECT_EQ(Occurrences(err, "were lost"), 1) << err;
    EXPECT_FALSE(fs::exists(drives_.Host('C', relative(Files / 2)))) << "the infected file stayed";
}

// ---- Changes and their checks ---------------------------------------------------------------

// A change line names its action by the word of its table. The watchers pass on modifications
// only, but the handler maps every action.
TEST_F(DoxuTest, EachActionGivesItsWordInTheLog)
{
    drives_.MakeFile('C', "docs/a.txt", "clean");
    CreateWindows();
    const struct {
        TAction action;
        const char* word;
    } cases[] = {
        {faADDED, "ADD"},
        {faREMOVED, "REMOVED"},
        {faMODIFIED, "MODIFIED"},
        {faRENAMED_OLD_NAME, "RENAMED_OLD_NAME"},
        {faRENAMED_NEW_NAME, "RENAMED_NEW_NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        Form1->d3Change(&Form1->d3, c.action, "docs\\a.txt");
        ASSERT_FALSE(Log().empty());
        EXPECT_EQ(Log().back(), std::string("c:\\docs\\a.txt -- Scanned ON ") + c.word);
    }
    EXPECT_EQ(Log().size(), std::size(cases));
}

// The heuristic list is the one loaded at the start: a heuristics.db replaced while the monitor
// runs takes effect only at its next start.
TEST_F(DoxuTest, AHeuristicsDbReplacedWhileRunningActsAtTheNextStart)
{
    drives_.MakeFile('C', "late.txt", "xx DOXU-LATE-PATTERN xx");
    Start();
    WriteHeuristicsDatabase(Folder(), {"DOXU-LATE-PATTERN"});
    const int start = InfectedCount;
    Form1->d3Change(&Form1->d3, faMODIFIED, "late.txt");
    EXPECT_EQ(ChangeLines("c:\\late.txt"), 1);
    EXPECT_EQ(InfectedCount, start) << "checked with the list of the start";
    ASSERT_EQ(Form1->Memo1.Lines().Count(), 1);
    EXPECT_EQ(Form1->Memo1.Lines()[0], "no such pattern");

    Application->DestroyForms();
    Start();
    Form1->d3Change(&Form1->d3, faMODIFIED, "late.txt");
    EXPECT_EQ(InfectedCount, start + 1);
}

TEST_P(DoxuChanges, AChangeOnADriveIsCheckedByItsOwnWatcherAndLogged)
{
    Start();
    const int start = InfectedCount;
    drives_.MakeFolder('D', "docs/deep");
    const std::string path = Change('D', "docs/deep/a.txt", infected_);
    Settle('D');
    EXPECT_EQ(path, "d:\\docs\\deep\\a.txt");
    for (const std::string& line : Log()) {
        if (line.find("a.txt") != std::string::npos) {
            EXPECT_EQ(line, "d:\\docs\\deep\\a.txt -- Scanned ON MODIFIED");
        }
    }
    EXPECT_EQ(InfectedCount - start, ChangeLines(path)) << "each logged change was checked";
    // The "Invalid drive: " lines stand before the first change line.
    ASSERT_GT(Log().size(), 24u);
    EXPECT_EQ(Log()[23], "Invalid drive: z:\\");
    // Hits in the design state are only counted.
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Panel(), "Infected: 0");
    EXPECT_EQ(Balloons(), 0);
}

// Until the settings window has been opened the monitor works with its design state:
// heuristics on and "Ignore them", whatever qwn.ini says. Then "Delete them" from the file
// lists and deletes every hit, announced by the removal balloon.
TEST_P(DoxuChanges, HitsAreOnlyCountedUntilOptionsHasLoadedDeleteThem)
{
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    const int start = InfectedCount;

    const std::string first = Change('C', "first.bin", infected_);
    Settle('C');
    const int firstChecks = ChangeLines(first);
    EXPECT_EQ(InfectedCount - start, firstChecks) << "one digest hit for each check of the file";
    EXPECT_TRUE(fs::exists(drives_.Host('C', "first.bin")));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Panel(), "Infected: 0");
    EXPECT_EQ(Balloons(), 0);

    OpenOptions();
    ASSERT_TRUE(Form4->RadioButton1.Checked());

    drives_.MakeFolder('C', "sub");
    const std::string second = Change('C', "sub/second.bin", infected_);
    ASSERT_TRUE(WaitUntil([] { return !Rows().empty(); }));
    Settle('C');
    EXPECT_EQ(Rows(), (std::vector<Row>{{second, "Infected!", "Deleted."}}));
    EXPECT_FALSE(fs::exists(drives_.Host('C', "sub/second.bin")));
    // The count runs on from the hits that were only counted.
    EXPECT_EQ(InfectedCount - start, firstChecks + 1);
    EXPECT_EQ(Panel(), "Infected: " + IntToStr(InfectedCount));
    ASSERT_EQ(Balloons(), 1);
    const TBalloonRecord& balloon = *Form1->JvTrayIcon1.LastBalloon();
    EXPECT_EQ(balloon.Title, "QWN");
    EXPECT_EQ(balloon.Text, "A virus has been detected!! The virus has been removed. Your computer is NOT infected.");
    EXPECT_EQ(balloon.Kind, btError);
    EXPECT_EQ(balloon.TimeoutMs, 5000);
    EXPECT_TRUE(fs::exists(drives_.Host('C', "first.bin"))) << "only changed files are checked";

    EXPECT_FALSE(SaveScreenshot(*Form1, "doxu-monitor-window").empty());
}

TEST_P(DoxuChanges, AReadOnlyInfectedFileGetsTheFailureWordingAndNoBalloon)
{
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    OpenOptions();
    const int start = InfectedCount;

    const std::string path = Change('D', "locked.bin", infected_, 0444);
    Settle('D');
    const int checks = ChangeLines(path);
    EXPECT_EQ(Rows(), std::vector<Row>(static_cast<std::size_t>(checks), Row{path, "Infected!", "Could not delete."}));
    EXPECT_TRUE(fs::exists(drives_.Host('D', "locked.bin")));
    EXPECT_EQ(InfectedCount - start, checks);
    EXPECT_EQ(Panel(), "Infected: " + IntToStr(InfectedCount));
    EXPECT_EQ(Balloons(), 0);
}

// A file at the size limit is not checked, one byte below it is: both are known to the
// digest database, and delete mode is on.
TEST_P(DoxuChanges, AFileAtTheSizeLimitLeavesListPanelAndTrayAlone)
{
    const std::string atLimit = Content(static_cast<std::size_t>(CheckSizeLimit), 3);
    const std::string belowLimit = atLimit.substr(0, atLimit.size() - 1);
    WriteDigestDatabase(Folder(), {DigestTextOf(infected_), DigestTextOf(atLimit), DigestTextOf(belowLimit)});
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    OpenOptions();
    const int start = InfectedCount;

    const std::string big = Change('C', "big.bin", atLimit);
    Settle('C');
    EXPECT_TRUE(fs::exists(drives_.Host('C', "big.bin")));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Panel(), "Infected: 0");
    EXPECT_EQ(Balloons(), 0);
    EXPECT_EQ(InfectedCount, start);

    const std::string checked = Change('C', "checked.bin", belowLimit);
    ASSERT_TRUE(WaitUntil([] { return !Rows().empty(); }));
    EXPECT_EQ(Rows().front(), (Row{checked, "Infected!", "Deleted."}));
    EXPECT_EQ(Balloons(), 1);
}

// A hit of a window worker is carried out on the GUI thread: row, panel, deletion, balloon.
TEST_P(DoxuChanges, AWindowHitIsDeletedAndAnnouncedLikeAnyOther)
{
    const std::string windowed = Content(700, 4);
    WriteWindowDatabase(Folder(), {WindowTextsOf(windowed)[1]});
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    OpenOptions();
    const int start = InfectedCount;

    const std::string path = Change('C', "windowed.bin", windowed);
    ASSERT_TRUE(WaitUntil([] { return !Rows().empty(); }));
    Settle('C');
    Form1->WaitForWorkers();
    // A second report of the write may have the window looked up again before the first hit
    // was carried out: that hit finds the file gone.
    const std::vector<Row> rows = Rows();
    EXPECT_EQ(rows.front(), (Row{path, "Infected!", "Deleted."}));
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], (Row{path, "Infected!", "Could not delete."}));
    EXPECT_FALSE(fs::exists(drives_.Host('C', "windowed.bin")));
    EXPECT_EQ(InfectedCount - start, static_cast<int>(rows.size()));
    EXPECT_EQ(Panel(), "Infected: " + IntToStr(InfectedCount));
    EXPECT_EQ(Balloons(), 1);
}

// "Exit" answered Yes while a check waits for a file that another program holds under a lease,
// with more changes behind it: in its batch, in later batches of its drive and in a batch of
// another drive. The program ends once that check has returned, within a fraction of a second:
// no further file of its walk (the same name in a folder below), no further change and no
// waiting batch is checked; nothing more is deleted or announced, the held file's own hits and
// its window lookup included; and the updater that falls due meanwhile is not started.
TEST_P(DoxuChanges, ExitDuringAHeldCheckEndsTheProgramOnceThatCheckHasReturned)
{
    const std::string windowed = Content(700, 4);
    WriteDigestDatabase(Folder(), {DigestTextOf(infected_), DigestTextOf(windowed)});
    WriteWindowDatabase(Folder(), {WindowTextsOf(windowed)[1]});
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    WriteStandIn(InFolder("fetchup"));
    std::vector<std::pair<char, std::string>> infected = {{'C', "box/held.bin"}, {'C', "box/sub/held.bin"}};
    drives_.MakeFile('C', "box/held.bin", windowed);
    drives_.MakeFile('C', "box/sub/held.bin", infected_);
    std::vector<RawRecord> batch = {{win::FILE_ACTION_MODIFIED, u"box\\held.bin", ""}};
    for (char16_t i = u'1'; i <= u'5'; ++i) {
        const std::string name = std::string("box/queued-") + static_cast<char>(i) + ".bin";
        drives_.MakeFile('C', name, infected_);
        infected.emplace_back('C', name);
        batch.push_back({win::FILE_ACTION_MODIFIED, u"box\\queued-" + std::u16string(1, i) + u".bin", ""});
    }
    std::optional<LeaseHolder> holder(std::in_place, drives_.Host('C', "box/held.bin"), LeaseHolder::OnBreak::Hold);
    ASSERT_TRUE(holder->Holding()) << holder->Failure();
    // Two of the batch would hold up a check of their own as long.
    const LeaseHolder queued1(drives_.Host('C', "box/queued-1.bin"), LeaseHolder::OnBreak::Hold);
    const LeaseHolder queued2(drives_.Host('C', "box/queued-2.bin"), LeaseHolder::OnBreak::Hold);
    ASSERT_TRUE(queued1.Holding() && queued2.Holding());

    const auto clock = std::make_shared<TestScheduleClock>(MakeScheduleTime(2024, 5, 14, 10, 30));
    Application->SetTitle("QWN DOXU");
    Application->CreateForm(Form1, std::shared_ptr<TScheduleClock>(clock));
    Application->CreateForm(Form4);
    BindSettingsHandlers(*Form4);

    using Clock = std::chrono::steady_clock;
    const std::string held = MonitorPath('C', "box/held.bin");
    bool answered = false;
    std::vector<std::string> checkedAfterYes;
    std::optional<Clock::time_point> heldReturned;
    const TNotifyEvent check = Form1->ff.OnMatch;
    Form1->ff.OnMatch = [&, check](TObject* sender) {
        const std::string path = Form1->ff.LastMatch();
        if (answered)
            checkedAfterYes.push_back(path);
        check(sender);
        if (path == held)
            heldReturned = Clock::now();
    };

    int countAtYes = 0;
    std::size_t waitingAtYes = 0;
    bool acting = false;
    // Runs from the messages the held check handles while it waits for the lease.
    QTimer duringTheWait;
    QObject::connect(&duringTheWait, &QTimer::timeout, [&] {
        if (acting || Form1->ff.LastMatch() != held || !holder->AskedToLetGo())
            return;
        acting = true;
        duringTheWait.stop();
        for (char i = '1'; i <= '5'; ++i) {
            for (const char drive : {'C', 'D'}) {
                const std::string name = std::string("late-") + i + ".bin";
                WriteNew(drives_.Host(drive, name), infected_);
                infected.emplace_back(drive, name);
            }
        }
        EXPECT_TRUE(WaitUntilWithoutMessages([] { return PendingThreadRequests() >= 1; }))
            << "no batch of d: waits for the check";
        auto yes = AnswerNextBox(QMessageBox::Yes);
        ChooseFromTray("Exit");
        EXPECT_TRUE(WaitUntil([&] { return yes->Answered && Application->Terminated(); }));
        answered = true;
        countAtYes = InfectedCount;
        waitingAtYes = PendingThreadRequests();
        clock->Set(MakeScheduleTime(2024, 5, 14, 11, 0));
        EXPECT_TRUE(WaitUntil([] { return Form1->sch.Events(0).RunCount() == 1; })) << "the update never fell due";
        holder.reset(); // the check reads the file now
    });
    // Should the program not end, the test does.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { Application->Terminate(); });
    QTimer::singleShot(0, [&] {
        OpenOptions();
        ASSERT_EQ(win::InjectChangeCompletion(drives_.Windows('C'), Records(batch)), 1u);
        duringTheWait.start(5);
        deadline.start(60000);
    });
    Application->Run();
    const Clock::time_point ended = Clock::now();
    deadline.stop();
    // What the window workers found is handed over; the program's end carries nothing of it out.
    Form1->WaitForWorkers();
    WaitUntil([] { return false; }, 200ms);

    ASSERT_TRUE(answered) << "the check never waited for the lease";
    ASSERT_TRUE(heldReturned.has_value());
    EXPECT_LT(ended - *heldReturned, 500ms) << "the program went on after the check had returned";
    RecordProperty("ended_after_the_held_check_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(ended - *heldReturned).count()));
    EXPECT_EQ(checkedAfterYes, std::vector<std::string>{});
    EXPECT_EQ(waitingAtYes, 0u) << "watcher threads still wait for the GUI thread";
    EXPECT_EQ(InfectedCount - countAtYes, 2) << "the held file's digest and window hits, counted only";
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Balloons(), 0);
    EXPECT_FALSE(fs::exists(InFolder("fetchup.ran")));
    for (const auto& [drive, name] : infected)
        EXPECT_TRUE(fs::exists(drives_.Host(drive, name))) << drive << ": " << name;
    EXPECT_EQ(ChangeLines(held), 1);
    EXPECT_EQ(ChangeLines(MonitorPath('C', "box/queued-1.bin")), 0);
}

// A failure that escapes the walk ends the change's handling before its line: no line for that
// change, and the watcher goes on with its next batch. The file is there before the watchers
// start and changes once, by one setting of its times, so that its change comes in one batch
// of its own (the rest of a batch is dropped after a failure).
TEST_P(DoxuChanges, AFailureDuringTheWalkLeavesNoLogLine)
{
    drives_.MakeFile('C', "boom.txt", "x");
    Start();
    const TNotifyEvent check = Form1->ff.OnMatch;
    bool failed = false;
    Form1->ff.OnMatch = [check, &failed](TObject* sender) {
        const std::string path = Form1->ff.LastMatch();
        if (path.size() >= 8 && path.compare(path.size() - 8, 8, "boom.txt") == 0) {
            failed = true;
            throw EInvalidOperation("the check failed");
        }
        check(sender);
    };
    ASSERT_EQ(::utimensat(AT_FDCWD, drives_.Host('C', "boom.txt").c_str(), nullptr, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return failed; }));
    Settle('C');
    EXPECT_EQ(ChangeLines("c:\\boom.txt"), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing is shown";
}

// What the monitor does to a changed file is no change of its own: its reads (digest,
// heuristic pass, hex view, window texts) and its deletion raise no further check. Each file
// is there before the watchers start and changes once, by one setting of its times, which the
// watcher reports once.
TEST_P(DoxuChanges, TheMonitorsOwnReadsAndDeletionsRaiseNoFurtherCheck)
{
    WriteHeuristicsDatabase(Folder(), {"no such pattern", "another absent one"});
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    drives_.MakeFile('C', "read.bin", Content(700, 5) + infected_);
    drives_.MakeFile('C', "deleted.bin", infected_);
    Start();
    const auto changeTimes = [this](const std::string& relative) {
        const std::string path = MonitorPath('C', relative);
        EXPECT_EQ(::utimensat(AT_FDCWD, drives_.Host('C', relative).c_str(), nullptr, 0), 0) << relative;
        EXPECT_TRUE(WaitUntil([&] { return ChangeLines(path) > 0; })) << "no change logged for " << path;
        return path;
    };

    // Read in every way, and kept: the monitor still ignores hits.
    const std::string read = changeTimes("read.bin");
    Settle('C');
    const int readChecks = ChangeLines(read);
    EXPECT_EQ(readChecks, 1);

    OpenOptions();
    const std::string deleted = changeTimes("deleted.bin");
    ASSERT_TRUE(WaitUntil([] { return !Rows().empty(); }));
    Settle('C');
    const int deletedChecks = ChangeLines(deleted);
    EXPECT_EQ(deletedChecks, 1);

    // Nothing more comes of them.
    Settle('C');
    Settle('C');
    EXPECT_EQ(ChangeLines(read), readChecks);
    EXPECT_EQ(ChangeLines(deleted), deletedChecks);
    EXPECT_EQ(Rows().size(), 1u);
    // Every change line names a file the test wrote.
    for (const std::string& line : Log()) {
        if (line.rfind("Invalid drive: ", 0) == 0)
            continue;
        const bool own = line.rfind(read, 0) == 0 || line.rfind(deleted, 0) == 0 || line.rfind("c:\\settle-", 0) == 0;
        EXPECT_TRUE(own) << line;
    }
}

// Names that look like paths are names to the monitor too: each infected file is checked under
// its own name and deleted, changes in folders named "\" and the like leave the monitor
// running, and a clean file named like a path to an infected one touches nothing there.
TEST_P(DoxuChanges, HostileNamesAreCheckedAsThemselves)
{
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    drives_.MakeFile('C', "keep/sample.com", infected_);
    for (const char* folder : {"t/\\", "t/..\\..", "t/x\\.."})
        drives_.MakeFolder('C', folder);
    Start();
    OpenOptions();
    const std::vector<std::string> infected = {"t/evil\\x.com", "t/\\/inside.com", "t/..\\../inside.com",
                                               "t/x\\../inside.com", "t/\xEF\x81\x9C" "escape.com", "t/x:y.com"};
    std::vector<Row> expected;
    for (const std::string& relative : infected) {
        SCOPED_TRACE(relative);
        WriteNew(drives_.Host('C', relative), infected_);
        const std::string path = "c:\\" + win::WindowsRelativePath(relative);
        EXPECT_TRUE(WaitUntil([&] { return ChangeLines(path) > 0; })) << "no change logged for " << path;
        expected.push_back({path, "Infected!", "Deleted."});
    }
    WriteNew(drives_.Host('C', "t/..\\keep\\sample.com"), "clean");
    Settle('C');
    EXPECT_EQ(Rows(), expected);
    for (const std::string& relative : infected)
        EXPECT_FALSE(fs::exists(drives_.Host('C', relative))) << relative;
    EXPECT_TRUE(fs::exists(drives_.Host('C', "t/..\\keep\\sample.com")));
    EXPECT_EQ(ReadHostFile(drives_.Host('C', "keep/sample.com")), infected_) << "nothing outside is touched";
}

// A change at the bottom of a chain of folders far beyond the host's path limit reaches the
// check with its whole name, and the file is deleted.
TEST_P(DoxuChanges, AChangeDeepBelowThePathLimitIsCheckedAndDeleted)
{
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    const std::vector<DeepChain> chains = DeepChains();
    for (std::size_t i = 0; i < chains.size(); ++i)
        MakeDeepFile(drives_.MakeFolder('C', "deep" + std::to_string(i)), chains[i].names, "ready.txt", "r");
    Start();
    OpenOptions();
    for (std::size_t i = 0; i < chains.size(); ++i) {
        SCOPED_TRACE(chains[i].what);
        const std::string top = "deep" + std::to_string(i);
        const std::vector<std::string> file = MakeDeepFile(drives_.Host('C', top), chains[i].names, "bottom.com", infected_);
        std::string path = "c:\\" + top;
        for (const std::string& part : file)
            path += "\\" + part;
        ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
        EXPECT_TRUE(WaitUntil([&] { return ChangeLines(path) > 0; })) << "no change logged";
        EXPECT_TRUE(WaitUntil([&] { return !DeepFileExists(drives_.Host('C', top), file); })) << "not deleted";
        ASSERT_FALSE(Rows().empty());
        EXPECT_EQ(Rows().back(), (Row{path, "Infected!", "Deleted."}));
    }
}

// The everyday ways of saving a file by a rename, as editors and downloaders do: every
// infected file that arrives so is checked, deleted and logged as modified. What a case
// writes inside a drive before its save is written while hits are only counted.
TEST_P(DoxuChanges, AFileSavedByARenameIsCheckedAndDeleted)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> save;
        std::vector<std::string> saved; // on c:, each infected
    };
    const std::string outside = drives_.Base() + "/outside";
    fs::create_directories(outside);
    const Case cases[] = {
        {"written inside the drive, then renamed",
         [&] { Change('C', "draft.tmp", infected_); },
         [&] { fs::rename(drives_.Host('C', "draft.tmp"), drives_.Host('C', "saved.bin")); },
         {"saved.bin"}},
        {"written outside, then moved in", [&] { WriteNew(outside + "/download.bin", infected_); },
         [&] { fs::rename(outside + "/download.bin", drives_.Host('C', "download.bin")); },
         {"download.bin"}},
        {"renamed over an existing name",
         [&] {
             Change('C', "report.doc", "a clean report");
             Change('C', "report.tmp", infected_);
         },
         [&] { fs::rename(drives_.Host('C', "report.tmp"), drives_.Host('C', "report.doc")); },
         {"report.doc"}},
        {"a folder of infected files moved in",
         [&] {
             fs::create_directories(outside + "/pack/deep");
             WriteNew(outside + "/pack/one.bin", infected_);
             WriteNew(outside + "/pack/two.bin", infected_);
             WriteNew(outside + "/pack/deep/three.bin", infected_);
         },
         [&] { fs::rename(outside + "/pack", drives_.Host('C', "pack")); },
         {"pack/one.bin", "pack/two.bin", "pack/deep/three.bin"}},
    };
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    OpenOptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form4->RadioButton3.SetChecked(true);
        c.prepare();
        Settle('C');
        std::vector<int> linesBefore;
        for (const std::string& relative : c.saved)
            linesBefore.push_back(ChangeLines(MonitorPath('C', relative)));
        Form4->RadioButton1.SetChecked(true);
        c.save();
        for (std::size_t i = 0; i < c.saved.size(); ++i) {
            const std::string& relative = c.saved[i];
            const std::string path = MonitorPath('C', relative);
            EXPECT_TRUE(WaitUntil([&] { return !fs::exists(drives_.Host('C', relative)); })) << path << " stayed";
            EXPECT_TRUE(WaitUntil([&] { return ChangeLines(path) > linesBefore[i]; }))
                << "no new line " << path << " -- Scanned ON MODIFIED";
            const std::vector<Row> rows = Rows();
            EXPECT_NE(std::find(rows.begin(), rows.end(), Row{path, "Infected!", "Deleted."}), rows.end()) << path;
        }
        Settle('C');
    }
}

// A burst of new files far faster than the monitor checks them: nothing is lost on the way,
// however busy the machine (what the kernel drops is found again), every file gets its line
// and every infected one among them is deleted.
TEST_P(DoxuChanges, EveryInfectedFileOfABurstIsCheckedAndDeleted)
{
    constexpr int Folders = 500;
    constexpr int Files = 20000;
    constexpr int Every = 200; // one infected file in so many
    WriteHostFile(InFolder(SettingsFile), SettingsDelete);
    Start();
    OpenOptions();
    for (int f = 0; f < Folders; ++f)
        drives_.MakeFolder('C', "downloads-" + std::to_string(f));
    const auto relative = [](int i) {
        return "downloads-" + std::to_string(i % Folders) + "/a-file-of-the-burst-" + std::to_string(i) + ".bin";
    };
    const std::size_t lostBefore = win::LostChangeCompletions();
    for (int i = 0; i < Files; ++i)
        WriteNew(drives_.Host('C', relative(i)), i % Every == 0 ? infected_ : "clean " + std::to_string(i));
    RecordProperty("losses", std::to_string(win::LostChangeCompletions() - lostBefore));
    const auto logged = [&] {
        const std::vector<std::string> lines = Log();
        return std::set<std::string>(lines.begin(), lines.end());
    };
    const auto allLogged = [&] {
        if (Form1->ListBox1.Items().Count() < Files)
            return false;
        const std::set<std::string> lines = logged();
        for (int i = Files - 1; i >= 0; --i) {
            if (!lines.count(MonitorPath('C', relative(i)) + " -- Scanned ON MODIFIED"))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(allLogged, 240s)) << "not every file of the burst was logged";
    int deleted = 0;
    for (int i = 0; i < Files; i += Every) {
        const bool gone = !fs::exists(drives_.Host('C', relative(i)));
        deleted += gone;
        EXPECT_TRUE(gone) << relative(i) << " stayed";
    }
    EXPECT_EQ(deleted, Files / Every);
    std::size_t deletedRows = 0;
    for (const Row& row : Rows())
        deletedRows += row.action == "Deleted.";
    EXPECT_EQ(deletedRows, static_cast<std::size_t>(Files / Every));
}

INSTANTIATE_TEST_SUITE_P(Backends, DoxuChanges, AllBackends(), BackendName);

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
