#pragma once
// The monitor window of doxu: 26 drive watchers whose changes are checked by the per-file check
// of TScanForm, the change log, the hit list, the tray icon with its menu and balloons, and the
// hourly start of the updater. The window is shown once, at start-up, and kept out of sight.

#include "monitor/DirMonitor.h"
#include "platform/jvcl/JvMenus.h"
#include "platform/jvcl/JvScheduledEvents.h"
#include "platform/jvcl/JvTrayIcon.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "scanner/ScanForm.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Hits of every stage since the program started; never reset.
extern std::atomic<std::int32_t> InfectedCount;

inline constexpr char InvalidDriveText[] = "Invalid drive: ";
inline constexpr char ScannedOnText[] = " -- Scanned ON ";
inline constexpr char RemovalBalloonTitle[] = "QWN";
inline constexpr char RemovalBalloonText[] =
    "A virus has been detected!! The virus has been removed. Your computer is NOT infected.";
inline constexpr char UpdateBalloonTitle[] = "QWN";
inline constexpr char UpdateBalloonText[] = "Checking for updates...";
inline constexpr char AboutText[] = "QWN DOXU Module. Version 1.00";
inline constexpr char ExitQuestion[] = "You are about to exit QWN and stop the DOXU. Are you sure?";
// When the system's limit of inotify watches leaves part of a drive unwatched: said once per
// run, followed by the drive's root in the change log, and on standard error with the remedies.
inline constexpr char WatchLimitLogText[] = "Watch limit reached, not every folder is watched: ";
inline constexpr char WatchLimitRemedies[] =
    "Run doxu as root to watch with fanotify, or raise fs.inotify.max_user_watches "
    "(for example: sysctl fs.inotify.max_user_watches=1048576).";
// When more changes came at once than the system keeps: said for each such loss, followed by the
// drive's root in the change log, and on standard error.
inline constexpr char ChangesLostLogText[] = "Changes were lost, the files changed since are checked again: ";
// When folders of a drive cannot be read (and so are not watched): said once per run, followed
// by the drive's root in the change log, and on standard error.
inline constexpr char UnreadableFoldersLogText[] = "Folders that cannot be read are not watched: ";
// Logged, with the watcher's Directory, when its watch could not wait for changes.
inline constexpr char WatchFailingLogText[] = "Changes cannot be waited for now, the watch goes on trying: ";
// Said once on standard error when the desktop has no notification area.
inline constexpr char NoNotificationAreaText[] =
    "doxu: this desktop has no notification area, so doxu's icon and its menu (Open QWN, Options, About, "
    "Exit) cannot be shown; doxu watches the drives, but without Options it only counts hits.";
inline constexpr char ScannerProgram[] = "qwn.exe";
inline constexpr char UpdaterProgram[] = "fetchup.exe";

inline constexpr int WatcherCount = 26;
// The drive letter of watcher d1 .. d26: u: comes after w:.
inline constexpr char WatchedDrives[] = "abcdefghijklmnopqrstvwuxyz";

// The word a change line names its action by.
const char* ActionWord(TAction Action);

class TForm1 : public TScanForm {
public:
    // The schedule reads the clock given (a test's clock; by default the computer's).
    explicit TForm1(TComponent* Owner = nullptr, std::shared_ptr<TScheduleClock> clock = SystemScheduleClock());
    ~TForm1() override;

    // The status bar is made before the hit list, so that it takes the bottom edge.
    TStatusBar bb{*this};      // one panel: "Infected: " and the count
    TListView ListView1{*this}; // hits: "File", "Status", "Action"
    TListBox ListBox1{*this};   // the change log, above the hit list
    TButton Button2{*this};     // "Active": the activation run
    TTimer Timer1{this};

    TJvPopupMenu JvPopupMenu1{this};
    TMenuItem OpenQWN1{JvPopupMenu1, "Open QWN"};
    TMenuItem Options1{JvPopupMenu1, "Options"};
    TMenuItem About1{JvPopupMenu1, "About"};
    TMenuItem N3{JvPopupMenu1, "-"};
    TMenuItem Exit1{JvPopupMenu1, "Exit"};
    // After its menu, which it refers to until it is gone.
    TJvTrayIcon JvTrayIcon1{this};

    TJvScheduledEvents sch;

    TDirMonitor d1{this}, d2{this}, d3{this}, d4{this}, d5{this}, d6{this}, d7{this}, d8{this}, d9{this},
        d10{this}, d11{this}, d12{this}, d13{this}, d14{this}, d15{this}, d16{this}, d17{this}, d18{this},
        d19{this}, d20{this}, d21{this}, d22{this}, d23{this}, d24{this}, d25{this}, d26{this};

    // Watcher k (1 to 26), in the order of activation.
    TDirMonitor& Watcher(int k) { return *watchers_.at(static_cast<std::size_t>(k - 1)); }

    // Start-up, once: the heuristic list, WindowDbPath, the watchers, out of sight into the
    // notification area, the schedule. A failing step ends it (the error box shows it).
    void FormShow(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    // Activates d1 .. d26 in order; a drive that cannot be opened is logged.
    void Button2Click(TObject* Sender);

    void OpenQWN1Click(TObject* Sender);
    void Options1Click(TObject* Sender);
    void About1Click(TObject* Sender);
    // Yes ends the program once the check running now has returned; nothing is checked after it.
    void Exit1Click(TObject* Sender);
    void schEvents0Execute(TJvEventCollectionItem* Sender, bool& IsSnoozeEvent);

    // Each watcher's change: the changed path is walked and checked, then logged.
    void d1Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d2Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d3Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d4Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d5Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d6Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d7Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d8Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d9Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d10Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d11Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d12Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d13Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d14Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d15Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d16Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d17Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d18Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d19Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d20Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d21Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d22Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d23Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d24Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d25Change(TObject* Sender, TAction Action, const std::string& FileName);
    void d26Change(TObject* Sender, TAction Action, const std::string& FileName);

    // Lists the hit, writes the panel, deletes the file; a removal is announced by a balloon.
    // Once the program is ending it does nothing.
    void DeleteInfected(TCheckedFile& file) override;

private:
    void CreateLog();
    void CreateHitList();
    void CreateTray();
    void CreateSchedule();
    void CreateWatchers();
    void HandleChange(const TDirMonitor& watcher, TAction Action, const std::string& FileName);
    // The watcher's watch stopped short at the system's limit of watches.
    void WatchIncomplete(const TDirMonitor& watcher);
    void WatchFailing(const TDirMonitor& watcher);
    // The watcher's changes were lost; the files changed since come as changes.
    void ChangesLost(const TDirMonitor& watcher);
    // Folders of the watcher's drive cannot be read.
    void FoldersUnreadable(const TDirMonitor& watcher);

    std::array<TDirMonitor*, WatcherCount> watchers_;
    bool watchLimitSaid_ = false;
    bool unreadableSaid_ = false;
};

extern TForm1* Form1;
