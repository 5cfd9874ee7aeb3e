#pragma once
// TProcessMonitor: the thread of one TDirMonitor. It waits on the watcher's completion port,
// hands each completed batch to the GUI thread and waits there until it has been dispatched,
// then asks for the next batch. Between watches it rests without using the processor.

#include "platform/vcl/Classes.h"
#include "platform/vcl/Threads.h"

#include <cstdint>

class TDirMonitor;

class TProcessMonitor : public TThread {
public:
    // Not started; time-critical priority.
    explicit TProcessMonitor(TDirMonitor* owner);
    ~TProcessMonitor() override;

    // Runs on the GUI thread: dispatches the batch unless its watch has stopped since.
    void NotifyMonitor(std::uint64_t watch);
    // Runs on the GUI thread: raises one of the watcher's events about its watch
    // (OnWatchIncomplete, OnChangesLost, ...), unless the watch has stopped since.
    void NotifyWatchState(std::uint64_t watch, TNotifyEvent TDirMonitor::*event);

protected:
    void Execute() override;

private:
    TDirMonitor* monitor_;
};
