#pragma once
// The per-file check that both programs run, written once: the scanning window of qwn and the
// monitor window of doxu derive from TScanForm, which owns the scan components under the
// names both windows give them and implements the check, the window workers and the hit rule.
//
// What a window adds:
// - The hit counter it raises (its own, or one for the whole program), given at construction.
// - DeleteInfected(file): its hit action in the delete mode; ListAndDelete does the part both
//   programs share (row, "Infected: " panel text, deletion, "Deleted." or DeleteFailedText).
// - FileChecked() and CheckEnded(path): optional steps after the size gate and at the end of
//   every check (qwn counts the file and refreshes its status bar; doxu does neither).
// - Its destructor must call WaitForWorkers() first: pending window hits are carried out
//   through the virtual hit action, which only the whole window can run.

#include "components/FileFind.h"
#include "components/JvCipher.h"
#include "components/Md5.h"
#include "components/Searches.h"
#include "platform/bmdthread/BMDThread.h"
#include "platform/hexview/MPHexEditorEx.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Win.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The "Action" text of a listed hit whose file could not be deleted.
inline constexpr char DeleteFailedText[] = "Could not delete.";
inline constexpr char InfectedText[] = "Infected!";
inline constexpr char DeletedText[] = "Deleted.";

// Files of this size or more are not checked.
inline constexpr std::int64_t CheckSizeLimit = 0x500000;

inline constexpr int WindowWorkerCount = 8;

// A file under check as its one read found it. Every hit of its check, also a window hit carried
// out after the check has ended, deletes it only while its name still refers to that very file
// in the state that was checked.
struct TCheckedFile {
    std::string Path;     // as the walk reported it
    win::FoundFile Found; // where it was and which file; invalid when it could not be read
    TMD5Digest Digest{};  // of the bytes checked
    bool Removed = false; // deleted by one of its hits
};

class TScanForm : public TForm {
public:
    ~TScanForm() override;

    // The scan components. The search objects come before the thread components, so that a
    // worker's search object outlives its thread.
    TFileFind ff{this};
    TFileSearch pattern{this};
    TFileSearch tp1{this}, tp2{this}, tp3{this}, tp4{this}, tp5{this}, tp6{this}, tp7{this}, tp8{this};
    TJvCaesarCipher v{this};  // window texts
    TJvCaesarCipher v2{this}; // heuristic list
    TJvCaesarCipher v3{this}; // digest text
    TMPHexEditorEx hx{this};
    TMemo Memo1{*this}; // the heuristic list, one pattern per line
    TBMDThreadGroup BMDThreadGroup1{this};
    TBMDThread BMDThread1{this}, BMDThread2{this}, BMDThread3{this}, BMDThread4{this}, BMDThread5{this},
        BMDThread6{this}, BMDThread7{this}, BMDThread8{this};

    // The full path of tdb.ldb, read at every worker start; the window sets it when it loads
    // its scan state.
    std::string WindowDbPath;

    // The OnMatch handler of ff: checks ff's LastMatch.
    void ffMatch(TObject* Sender);

    // Window k (1 to 8) of ByteWindows selected in hx; EMPHException when the file is not
    // longer than the window's last offset.
    void SelectWindow(int k);
    // The selection of hx as hexadecimal text, coded with v.
    std::string TakeWindowText(int k);
    // Hands window k of the file to worker k. When worker k is still active, waits, handling
    // messages, until its run has been reported finished: no window is skipped.
    void StartWindowWorker(int k, const std::string& windowText, std::shared_ptr<TCheckedFile> file);

    // The OnExecute handlers: one run of worker k searches tp<k> in tdb.ldb.
    void BMDThread1Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread2Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread3Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread4Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread5Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread6Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread7Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);
    void BMDThread8Execute(TObject* Sender, TBMDExecuteThread* Thread, void*& Data);

    // The hit rule (GUI thread): one more hit; in the delete mode the hit action follows.
    void ApplyHitRule(TCheckedFile& file);

    // Empties the heuristic list and loads it from heuristics.db: its first line, decoded, split
    // at CR LF. EFOpenError when the file cannot be opened, EReadError when it cannot be read,
    // EStringListError when it has no line; the list is then empty.
    void LoadHeuristicList();

    // GUI thread. Waits, handling messages, until no worker is active; every hit the workers
    // handed over has been carried out by then.
    void WaitForWorkers();

    TFileSearch& WorkerSearch(int k) { return *searches_.at(static_cast<std::size_t>(k - 1)); }
    TBMDThread& Worker(int k) { return *workers_.at(static_cast<std::size_t>(k - 1)); }

    // The hit counter this window raises, from the GUI thread and from the workers.
    std::atomic<std::int32_t>& InfectedCounter() const { return infected_; }

protected:
    // infectedCount may be a member of the derived window that is not constructed yet: it is
    // only bound here.
    TScanForm(TComponent* owner, std::atomic<std::int32_t>& infectedCount);

    virtual void DeleteInfected(TCheckedFile& file) = 0;
    virtual void FileChecked() {}
    virtual void CheckEnded(const std::string& /*path*/) {}

    // Lists the hit (caption the file's path, "Infected!"), writes "Infected: " and the hit
    // count into panel, deletes the file and completes the row with "Deleted." or
    // DeleteFailedText. True when the file was deleted.
    bool ListAndDelete(TListView& list, TStatusPanel& panel, TCheckedFile& file);

    // The one read of a check: the file into buffer (the size limit long), each block handed to
    // the observer as it lands, where and which file it was into file.Found; the count read, or
    // nothing when it cannot be read.
    virtual std::optional<std::size_t> ReadForCheck(TCheckedFile& file, std::span<unsigned char> buffer,
                                                    win::ReadObserver& observer);

private:
    bool DeleteModeOn() const;
    void RunWindowWorker(int k);
    void CarryOutWindowHit(TCheckedFile& file);

    std::atomic<std::int32_t>& infected_;
    std::array<TFileSearch*, WindowWorkerCount> searches_;
    std::array<TBMDThread*, WindowWorkerCount> workers_;
    // The file each worker's coming or current run reports; written only while it is idle.
    std::array<std::shared_ptr<TCheckedFile>, WindowWorkerCount> workerFiles_;
    // What the check reads its file into, kept from check to check; a check that runs while
    // another one is reading (none should) gets a buffer of its own.
    std::unique_ptr<unsigned char[]> content_;
    bool contentInUse_ = false;
    // Set once the window's own part is gone: hits still arriving are no longer carried out.
    bool released_ = false;
};
