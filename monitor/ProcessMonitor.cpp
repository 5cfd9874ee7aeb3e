#include "monitor/ProcessMonitor.h"

#include "monitor/DirMonitor.h"

TProcessMonitor::TProcessMonitor(TDirMonitor* owner) : TThread(true), monitor_(owner)
{
    SetPriority(tpTimeCritical);
}

TProcessMonitor::~TProcessMonitor()
{
    Terminate();
    WaitFor();
}

void TProcessMonitor::NotifyMonitor(std::uint64_t watch)
{
    if (monitor_->CurrentWatch() != watch)
        return;
    monitor_->DispatchChanges();
}

void TProcessMonitor::NotifyIncomplete(std::uint64_t watch)
{
    if (monitor_->CurrentWatch() != watch || !monitor_->OnWatchIncomplete)
        return;
    const TNotifyEvent handler = monitor_->OnWatchIncomplete;
    handler(monitor_);
}

void TProcessMonitor::Execute()
{
    TDirMonitor& m = *monitor_;
    std::uint64_t incompleteSaid = 0;
    for (;;) {
        std::uint64_t watch = 0;
        {
            // Rests here between watches.
            std::unique_lock lock(m.lock_);
            m.wake_.wait(lock, [&] { return Terminated() || m.watching_; });
            if (Terminated())
                return;
            watch = m.watch_;
            m.waitingOnPort_ = true;
        }
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        std::error_code error;
        const bool completed =
            win::GetQueuedCompletionStatus(m.port_, bytes, key, m.lastCompleted_, win::INFINITE, error);
        {
            std::lock_guard lock(m.lock_);
            m.waitingOnPort_ = false;
        }
        m.portLeft_.notify_all();

        // The wake-up of a deactivation (or a failed wait): back to the top, which rests
        // when the watch has stopped.
        if (m.lastCompleted_ == nullptr)
            continue;
        if (Terminated())
            return;
        // A read that failed for want of watches: part of the tree goes unseen.
        if (!completed && error == std::errc::no_space_on_device && incompleteSaid != watch) {
            incompleteSaid = watch;
            try {
                Synchronize([this, watch] { NotifyIncomplete(watch); });
            } catch (...) {
                // A failing handler leaves the watch as it is.
            }
        }
        if (bytes != 0) {
            m.completedBytes_ = bytes;
            try {
                Synchronize([this, watch] { NotifyMonitor(watch); });
            } catch (...) {
                // A failure in OnChange costs the rest of that batch only; watching goes on.
            }
        }
        std::lock_guard lock(m.lock_);
        if (!m.watching_ || m.watch_ != watch)
            continue;
        m.bytesReturned_ = 0;
        m.buffer_.fill(0);
        // When this read fails no completion follows and the watch stays silent until it is
        // started again, as the system behaves.
        win::ReadDirectoryChangesW(m.directory_, m.buffer_.data(), TDirMonitor::BufferSize, m.WatchSubtree,
                                   m.notifyMask_, &m.bytesReturned_, &m.overlapped_, error);
    }
}
