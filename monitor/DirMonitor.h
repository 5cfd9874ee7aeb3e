#pragma once
// TDirMonitor: watches one folder (and, with WatchSubtree, the tree below it) and reports each
// change on the GUI thread through OnChange, with the action and the entry's name relative to
// Directory. Reads of changes complete on a completion port of the watcher's own; its
// TProcessMonitor thread waits on that port and hands each batch to the GUI thread, where
// DispatchChanges walks the records.
//
// Activation, deactivation, destruction and every OnChange run on the GUI thread.

#include "platform/vcl/Classes.h"
#include "platform/vcl/Sets.h"
#include "platform/win/ChangeNotify.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

enum TFil { nfFILE_NAME, nfDIR_NAME, nfATTRIBUTES, nfSIZE, nfLAST_WRITE, nfLAST_ACCESS, nfCREATION, nfSECURITY };
using TFilter = TSet<TFil>;

enum TAction { faADDED, faREMOVED, faMODIFIED, faRENAMED_OLD_NAME, faRENAMED_NEW_NAME };
using TActionFilter = TSet<TAction>;

using TEventChange = std::function<void(TObject* sender, TAction Action, const std::string& FileName)>;

class TProcessMonitor;

class TDirMonitor : public TComponent {
public:
    // Room for one record of the longest name a Windows-form path can hold (32,767 UTF-16
    // units) and then some: a change deep in a tree is reported whole instead of being lost
    // with a read that it does not fit.
    static constexpr std::size_t BufferSize = 65537;

    explicit TDirMonitor(TComponent* owner = nullptr);
    // Deactivates an active watcher, then ends its thread and waits for it (serving thread
    // requests meanwhile, so a batch waiting for the GUI thread cannot block the wait).
    ~TDirMonitor() override;

    // Published.
    std::string Directory = "c:\\";
    // Read again by the watcher thread for every read it issues.
    std::atomic<bool> WatchSubtree{false};
    TFilter FilterNotification{nfFILE_NAME};
    TActionFilter FilterAction{faADDED, faREMOVED, faMODIFIED, faRENAMED_OLD_NAME, faRENAMED_NEW_NAME};
    TEventChange OnChange;
    // Raised on the GUI thread, once per activation, when the system's limit of watches left
    // part of the tree unwatched: changes there go unseen while the rest is watched.
    TNotifyEvent OnWatchIncomplete;
    // Raised on the GUI thread when changes were lost (more came at once than the system
    // keeps): every file of the tree changed since is reported as modified in the batches
    // that follow. Raised once for each loss that starts such a check.
    TNotifyEvent OnChangesLost;
    // Raised on the GUI thread, once per activation, when a folder of the tree cannot be read
    // and so is not watched; it is watched once its permissions let it.
    TNotifyEvent OnFoldersUnreadable;
    // Raised on the GUI thread when the watch could not wait for the system's changes (the
    // system short of memory, say): it goes on trying, and the changes wait in the system
    // meanwhile. Raised once for each run of such failures.
    TNotifyEvent OnWatchFailing;
    bool Active() const { return active_; }
    // Activates or deactivates; writing the value Active already has does nothing.
    // Activation raises EInvalidOperation "No se ha encontrado el directorio" when Directory
    // cannot be opened, Exception "Error en "CreateIoCompletionPort"" or
    // Exception "Error en "ReadDirectoryChanges"" when the watch cannot start; the watcher then
    // stays inactive with nothing open.
    void WriteActive(bool value);

    // Run when the owner has finished setting the watcher up: activates again when Active is
    // set, which does nothing for a watcher that is already active.
    virtual void Loaded();

    // The FILE_NOTIFY_CHANGE_* mask of FilterNotification.
    std::uint32_t BuildNotifyFilter() const;
    // Raises OnChange for the records of the batch in the buffer; GUI thread only.
    void DispatchChanges();

private:
    friend class TProcessMonitor;

    void Activate();
    void Deactivate();
    // The watch the thread or a batch belongs to: every activation starts a new one.
    std::uint64_t CurrentWatch();

    std::unique_ptr<TProcessMonitor> thread_;
    bool active_ = false;
    win::CompletionPort port_;
    win::OVERLAPPED overlapped_{};
    win::OVERLAPPED* lastCompleted_ = &overlapped_;
    std::uint32_t bytesReturned_ = 0;
    alignas(4) std::array<unsigned char, BufferSize> buffer_{};
    win::DirectoryHandle directory_;
    std::uint32_t notifyMask_ = 0;
    std::uint32_t completedBytes_ = 0; // byte count of the batch in the buffer

    // Between the GUI thread and the watcher thread.
    std::mutex lock_;
    std::condition_variable wake_;     // a watch started, or the thread is asked to end
    std::condition_variable portLeft_; // the thread no longer waits on the port
    bool watching_ = false;
    bool waitingOnPort_ = false;
    std::uint64_t watch_ = 0;
};
