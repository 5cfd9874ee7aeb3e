/*
 * Builds and runs the monitor window, which sets up twenty-six drive watchers, one per letter.
 * Each watcher reports only modified entries of its whole drive to HandleChange, which joins the
 * drive root and the relative name, starts ff on that path and logs a line. The constructor only
 * lays out the log, the hit list, the tray menu, the schedule and the watchers; nothing watches
 * until FormShow clicks Button2. Watch-state events go to the change log and to standard error.
 * Once Application is terminating, deactivation, DeleteInfected and the scheduled run all stop
 * doing new work.
 */
#include "monitor/Unit1.h"

#include "platform/jcl/JclShell.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Shell.h"
#include "scanner/DataFiles.h"
#include "scanner/Unit4.h"

#include <iostream>

// Shared by reference with TScanForm, whose workers may count hits off the GUI thread, hence
// atomic.
std::atomic<std::int32_t> InfectedCount{0};

TForm1* Form1 = nullptr;

// Gives the word that ends a change line; a value outside TAction falls through the switch and
// also gets "ADD".
const char* ActionWord(TAction Action)
{
    switch (Action) {
    case faADDED:
        return "ADD";
    case faREMOVED:
        return "REMOVED";
    case faMODIFIED:
        return "MODIFIED";
    case faRENAMED_OLD_NAME:
        return "RENAMED_OLD_NAME";
    case faRENAMED_NEW_NAME:
        return "RENAMED_NEW_NAME";
    }
    return "ADD";
}

// The order of watchers_ is the order Button2Click activates them in and the order Watcher(k)
// indexes, so d1 must stay at index 0.
TForm1::TForm1(TComponent* Owner, std::shared_ptr<TScheduleClock> clock)
    : TScanForm(Owner, InfectedCount),
      sch(this, std::move(clock)),
      watchers_{&d1,  &d2,  &d3,  &d4,  &d5,  &d6,  &d7,  &d8,  &d9,  &d10, &d11, &d12, &d13,
                &d14, &d15, &d16, &d17, &d18, &d19, &d20, &d21, &d22, &d23, &d24, &d25, &d26}
{
    Name = "Form1";
    SetCaption("DOXU");
    SetClientWidth(664);
    SetClientHeight(479);
    SetPosition(poDesktopCenter);
    // FormShow runs the whole start-up, so the window must be shown once for the watchers and the
    // schedule to start.
    OnShow = [this](TObject* sender) { FormShow(sender); };

    CreateLog();
    CreateHitList();

    Button2.SetBounds(8, 456, 1, 1);
    Button2.SetCaption("Active");
    Button2.SetTabOrder(1);
    Button2.OnClick = [this](TObject* sender) { Button2Click(sender); };

    Timer1.SetInterval(200);
    Timer1.OnTimer = [this](TObject* sender) { Timer1Timer(sender); };

    // The menu items get their handlers before the icon is activated, so no click can reach an
    // item without one.
    CreateTray();
    CreateSchedule();
    CreateWatchers();
}

// Deactivation comes first so that no batch starts a new check while WaitForWorkers drains the
// ones already running.
TForm1::~TForm1()
{
    // No new batch may start a check while the window comes apart.
    for (TDirMonitor* watcher : watchers_)
        watcher->WriteActive(false);
    // Pending window hits still reach the hit list and the tray icon.
    WaitForWorkers();
}

void TForm1::CreateLog()
{
    ListBox1.SetAlign(alClient);
    ListBox1.SetBounds(0, 0, 664, 310);
    ListBox1.Font().SetName("Courier New");
    ListBox1.Font().SetHeight(-11);
    ListBox1.SetItemHeight(14);
    ListBox1.SetTabOrder(0);
}

void TForm1::CreateHitList()
{
    bb.Panels().Add();
    bb.Panels()[0].SetWidth(150);
    bb.Panels()[0].SetText("Infected: 0");

    ListView1.SetHeight(150);
    ListView1.SetAlign(alBottom);
    ListView1.SetViewStyle(vsReport);
    for (const char* caption : {"File", "Status", "Action"}) {
        TListColumn& column = ListView1.Columns().Add();
        column.SetCaption(caption);
        column.SetAutoSize(true);
    }
}

void TForm1::CreateTray()
{
    OpenQWN1.OnClick = [this](TObject* sender) { OpenQWN1Click(sender); };
    Options1.OnClick = [this](TObject* sender) { Options1Click(sender); };
    About1.OnClick = [this](TObject* sender) { About1Click(sender); };
    Exit1.OnClick = [this](TObject* sender) { Exit1Click(sender); };

    JvTrayIcon1.SetPopupMenu(&JvPopupMenu1);
    JvTrayIcon1.SetDropDownMenu(&JvPopupMenu1);
    JvTrayIcon1.SetActive(true);
}

void TForm1::CreateSchedule()
{
    // Nothing of the schedule is kept between runs: every start begins with these settings.
    sch.AutoSave = true;
    // The schedule starts only when FormShow calls StartAll, after the watchers are active.
    TJvEventCollectionItem& update = sch.Add("Update");
    update.StartDate = ScheduleTimeFromText("2007/12/13 11:54:57.000");
    update.RecurringType = srkDaily;
    update.Daily_EveryWeekDay = true;
    update.Freq_StartTime = 0;
    update.Freq_EndTime = 86399000;
    // With times in milliseconds, the end time of 86,399,000 is the day's last second and the
    // interval of 3,600,000 is one hour, which gives the hourly updater runs.
    update.Freq_Interval = 3600000;
    update.EndType = sekNone;
    update.OnExecute = [this](TJvEventCollectionItem* sender, bool& snooze) { schEvents0Execute(sender, snooze); };
}

void TForm1::CreateWatchers()
{
    using Handler = void (TForm1::*)(TObject*, TAction, const std::string&);
    // Indexed by k - 1 in step with watchers_, so watcher k calls dkChange, and HandleChange then
    // reads dk's Directory.
    static constexpr std::array<Handler, WatcherCount> handlers = {
        &TForm1::d1Change,  &TForm1::d2Change,  &TForm1::d3Change,  &TForm1::d4Change,  &TForm1::d5Change,
        &TForm1::d6Change,  &TForm1::d7Change,  &TForm1::d8Change,  &TForm1::d9Change,  &TForm1::d10Change,
        &TForm1::d11Change, &TForm1::d12Change, &TForm1::d13Change, &TForm1::d14Change, &TForm1::d15Change,
        &TForm1::d16Change, &TForm1::d17Change, &TForm1::d18Change, &TForm1::d19Change, &TForm1::d20Change,
        &TForm1::d21Change, &TForm1::d22Change, &TForm1::d23Change, &TForm1::d24Change, &TForm1::d25Change,
        &TForm1::d26Change,
    };
    for (int k = 1; k <= WatcherCount; ++k) {
        TDirMonitor& watcher = Watcher(k);
        watcher.Name = "d" + std::to_string(k);
        // For k = 3 this is WatchedDrives[2], 'c', so Directory becomes "c:\\", the root that
        // HandleChange prefixes to every relative name.
        watcher.Directory = std::string{WatchedDrives[k - 1], ':', '\\'};
        watcher.WatchSubtree = true;
        // Only writes, accesses and creations are asked for, and only faMODIFIED passes
        // FilterAction, so adds, removals and renames never reach OnChange.
        watcher.FilterNotification = {nfLAST_WRITE, nfLAST_ACCESS, nfCREATION};
        watcher.FilterAction = {faMODIFIED};
        const Handler handler = handlers[static_cast<std::size_t>(k - 1)];
        watcher.OnChange = [this, handler](TObject* sender, TAction action, const std::string& name) {
            (this->*handler)(sender, action, name);
        };
        // The capture of watcher by reference stays valid because the watchers are members of this
        // form and live as long as the handlers do.
        watcher.OnWatchIncomplete = [this, &watcher](TObject*) { WatchIncomplete(watcher); };
        watcher.OnChangesLost = [this, &watcher](TObject*) { ChangesLost(watcher); };
        watcher.OnFoldersUnreadable = [this, &watcher](TObject*) { FoldersUnreadable(watcher); };
        watcher.OnWatchFailing = [this, &watcher](TObject*) { WatchFailing(watcher); };
    }
}

void TForm1::WatchIncomplete(const TDirMonitor& watcher)
{
    // One flag serves all twenty-six watchers, so the limit is logged for the first drive that
    // hits it and never for the others in this run.
    if (watchLimitSaid_)
        return;
    watchLimitSaid_ = true;
    std::cerr << "doxu: the system's limit of inotify watches is reached, so changes in part of "
              << watcher.Directory << " go unseen. " << WatchLimitRemedies << std::endl;
    ListBox1.Items().Add(WatchLimitLogText + watcher.Directory);
}

void TForm1::ChangesLost(const TDirMonitor& watcher)
{
    // No flag here: each loss that a watcher reports adds one more log line.
    std::cerr << "doxu: more changes came at once than the system keeps, so changes in " << watcher.Directory
              << " were lost; the files changed there since are checked again." << std::endl;
    ListBox1.Items().Add(ChangesLostLogText + watcher.Directory);
}

void TForm1::WatchFailing(const TDirMonitor& watcher)
{
    // Logged each time the watcher raises it; the watcher raises it once per run of failures.
    std::cerr << "doxu: the watch of " << watcher.Directory
              << " cannot wait for changes now (the system is short of resources); it goes on trying." << std::endl;
    ListBox1.Items().Add(WatchFailingLogText + watcher.Directory);
}

void TForm1::FoldersUnreadable(const TDirMonitor& watcher)
{
    // Like watchLimitSaid_, this flag covers every drive: only the first drive reported is named.
    if (unreadableSaid_)
        return;
    unreadableSaid_ = true;
    std::cerr << "doxu: folders of " << watcher.Directory
              << " cannot be read, so changes in them go unseen until they can be read. Run doxu as root to watch "
                 "every folder."
              << std::endl;
    ListBox1.Items().Add(UnreadableFoldersLogText + watcher.Directory);
}

void TForm1::FormShow(TObject* /*Sender*/)
{
    if (!TJvTrayIcon::NotificationAreaAvailable())
        std::cerr << NoNotificationAreaText << std::endl;
    // The heuristic list and WindowDbPath are set before Button2 activates the watchers, so the
    // first change reported already finds them in place.
    LoadHeuristicList();
    WindowDbPath = DataFilePath(WindowDatabase);
    Button2.Click();
    // The window hides into the notification area even when none is available; the message above
    // is then the only sign given.
    JvTrayIcon1.HideApplication();
    sch.StartAll();
}

void TForm1::Timer1Timer(TObject* /*Sender*/)
{
    Hide();
}

// Only EInvalidOperation (a Directory that cannot be opened, such as a letter with no drive) is
// caught, and the loop goes on to the next letter; any other exception leaves the rest of the list
// inactive and ends FormShow.
void TForm1::Button2Click(TObject* /*Sender*/)
{
    for (TDirMonitor* watcher : watchers_) {
        try {
            watcher->WriteActive(true);
        } catch (const EInvalidOperation&) {
            // Writing false to a watcher that is already inactive does nothing, so this leaves the
            // watcher as the failed activation left it.
            watcher->WriteActive(false);
            ListBox1.Items().Add(InvalidDriveText + watcher->Directory);
        }
    }
}

void TForm1::HandleChange(const TDirMonitor& watcher, TAction Action, const std::string& FileName)
{
    const char* word = ActionWord(Action);
    // Directory ends in a backslash and FileName is relative to it, so "d:\\" and "docs\\a.txt"
    // give "d:\\docs\\a.txt"; the path is set before Start.
    ff.FileName = watcher.Directory + FileName;
    ff.Start();
    ListBox1.Items().Add(watcher.Directory + FileName + ScannedOnText + word);
}

void TForm1::d1Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d1, Action, FileName); }
void TForm1::d2Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d2, Action, FileName); }
void TForm1::d3Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d3, Action, FileName); }
void TForm1::d4Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d4, Action, FileName); }
void TForm1::d5Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d5, Action, FileName); }
void TForm1::d6Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d6, Action, FileName); }
void TForm1::d7Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d7, Action, FileName); }
void TForm1::d8Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d8, Action, FileName); }
void TForm1::d9Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d9, Action, FileName); }
void TForm1::d10Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d10, Action, FileName); }
void TForm1::d11Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d11, Action, FileName); }
void TForm1::d12Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d12, Action, FileName); }
void TForm1::d13Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d13, Action, FileName); }
void TForm1::d14Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d14, Action, FileName); }
void TForm1::d15Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d15, Action, FileName); }
void TForm1::d16Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d16, Action, FileName); }
void TForm1::d17Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d17, Action, FileName); }
void TForm1::d18Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d18, Action, FileName); }
void TForm1::d19Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d19, Action, FileName); }
void TForm1::d20Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d20, Action, FileName); }
void TForm1::d21Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d21, Action, FileName); }
void TForm1::d22Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d22, Action, FileName); }
void TForm1::d23Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d23, Action, FileName); }
void TForm1::d24Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d24, Action, FileName); }
void TForm1::d25Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d25, Action, FileName); }
void TForm1::d26Change(TObject*, TAction Action, const std::string& FileName) { HandleChange(d26, Action, FileName); }

// Runs for every hit, but once Terminate has been called it returns before anything is listed or
// deleted.
void TForm1::DeleteInfected(TCheckedFile& file)
{
    // Once "Exit" has been answered, a hit is only counted: nothing more is deleted or
    // announced while the program ends, also for window lookups still on their way.
    if (Application->Terminated())
        return;
    // The balloon shows only when ListAndDelete returns true; otherwise the hit is listed without
    // it.
    if (ListAndDelete(ListView1, bb.Panels()[0], file))
        JvTrayIcon1.BalloonHint(RemovalBalloonTitle, RemovalBalloonText, btError, 5000, false);
}

void TForm1::OpenQWN1Click(TObject* /*Sender*/)
{
    // The program is looked up through DataFilePath and started hidden, with no arguments.
    ShellExecEx(DataFilePath(ScannerProgram), "", "open", win::SW_HIDE);
}

void TForm1::Options1Click(TObject* /*Sender*/)
{
    Form4->Show();
}

void TForm1::About1Click(TObject* /*Sender*/)
{
    ShowMessage(AboutText);
}

void TForm1::Exit1Click(TObject* /*Sender*/)
{
    // Any answer other than Yes, including closing the box, leaves everything running.
    if (MessageDlg(ExitQuestion, mtWarning, {mbYes, mbNo}) != mrYes)
        return;
    // The program ends once the check running now, if one is, has returned: its walk goes to no
    // further file, and no further change of its batch or of any batch waiting is handed over.
    Application->Terminate();
    // Terminate comes before Stop and deactivation, so a hit or scheduled run that arrives in
    // between already sees the program ending and does nothing.
    ff.Stop();
    for (TDirMonitor* watcher : watchers_)
        watcher->WriteActive(false);
}

void TForm1::schEvents0Execute(TJvEventCollectionItem* /*Sender*/, bool& /*IsSnoozeEvent*/)
{
    // A run that falls due while the program ends starts nothing.
    if (Application->Terminated())
        return;
    // The balloon comes first and the updater is started right after it, without waiting for it to
    // finish.
    JvTrayIcon1.BalloonHint(UpdateBalloonTitle, UpdateBalloonText, btInfo, 5000, false);
    ShellExecEx(DataFilePath(UpdaterProgram), "", "open", win::SW_HIDE);
}
