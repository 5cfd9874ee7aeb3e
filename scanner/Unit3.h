#pragma once
// The scanning window of qwn: the per-file check of TScanForm with the scanner's counters, its
// hit list, its status bar and the stop button.

#include "platform/jvcl/JvSpeedButton.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "scanner/ScanForm.h"

#include <atomic>
#include <cstdint>
#include <string>

class TForm3 : public TScanForm {
public:
    explicit TForm3(TComponent* Owner = nullptr);
    ~TForm3() override;

    TCoolBar CoolBar1{*this};
    TToolBar ToolBar1{CoolBar1};
    TJvSpeedButton SpeedButton1{ToolBar1}; // stop
    TToolButton ToolButton1{ToolBar1};     // separator
    // Hits, with the path, the diagnosis and the outcome of the deletion.
    TListView ListView1{*this};
    // 0 the last checked path, 1 "Scanned: ", 2 "Infected: ", 3 "Removed: ", 4 the version.
    TStatusBar bb{*this};

    // Since the window was last shown: hits of all stages, files checked, files deleted.
    std::atomic<std::int32_t> InfectedCount{0};
    std::atomic<std::int32_t> ScannedCount{0};
    std::atomic<std::int32_t> RemovedCount{0};

    // OnShow: loads the heuristic list afresh (a failure goes to the error box and leaves the
    // list empty), sets WindowDbPath and the counters to 0.
    void FormShow(TObject* Sender);
    // OnClose (the stop button's Yes and every other close): asks the walk to stop and shows
    // the main window; the window is hidden.
    void FormClose(TObject* Sender, TCloseAction& Action);
    // "Stop Scanning?": Yes stops the walk, shows the main window and closes this one. The
    // walk waits while the question is open.
    void SpeedButton1Click(TObject* Sender);

    void DeleteInfected(TCheckedFile& file) override;

protected:
    void FileChecked() override;
    void CheckEnded(const std::string& path) override;
};

extern TForm3* Form3;
