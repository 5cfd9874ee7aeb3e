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

void TProcessMonitor::NotifyWatchState(std::uint64_t watch, TNotifyEvent TDirMonitor::*event)
{
    if (monitor_->CurrentWatch() != watch || !(monitor_->*event))
        return;
    const TNotifyEvent handler = monitor_->*event;
    handler(monitor_);
}

namespace {

// The watcher's event for a read that completed with byte count 0 and this status: the
// record of changes has a gap, or the watch could not wait for changes; null for the end of
// the watch.
TNotifyEvent TDirMonitor::*StateEvent(const std::error_code& error)
{
    if (error == std::errc::no_space_on_device)
        return &TDirMonitor::OnWatchIncomplete;
    if (error == std::errc::no_buffer_space)
        return &TDirMonitor::OnChangesLost;
    if (error == std::errc::permission_denied)
        return &TDirMonitor::OnFoldersUnreadable;
    if (error && error != std::errc::operation_canceled)
        return &TDirMonitor::OnWatchFailing;
    return nullptr;
}

} // namespace

void TProcessMonitor::Execute()
{
    TDirMonitor& m = *monitor_;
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
        // A read that says the record of changes has a gap: part of the tree goes unseen, or
        // changes were lost and the files changed since are reported again.
        if (const auto event = completed ? nullptr : StateEvent(error)) {
            try {
                Synchronize([this, watch, event] { NotifyWatchState(watch, event); }, this);
            } catch (...) {
                // A failing handler leaves the watch as it is.
            }
        }
        if (bytes != 0) {
            m.completedBytes_ = bytes;
            try {
                Synchronize([this, watch] { NotifyMonitor(watch); }, this);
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
