#pragma once
// Thread components: each runs its OnExecute handler once per start on a worker thread and
// reports the end of the run on the GUI thread.
//
// A component is idle or active. Start (GUI thread) is accepted only when it is idle and
// makes it active; the run calls OnExecute once on a worker thread; the end of
// the run is handed to the GUI thread as a queued call, and only when that call has run is
// the component idle again. A failure escaping OnExecute ends the run silently.

#include "platform/vcl/Classes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class TBMDThread;
class TBMDThreadGroup;

// The thread object handed to OnExecute for one run.
class TBMDExecuteThread {
public:
    // True once the component is being destroyed (which first waits for the active run).
    bool Terminated() const;

private:
    friend class TBMDThread;
    explicit TBMDExecuteThread(const TBMDThread& owner) : owner_(owner) {}
    const TBMDThread& owner_;
};

using TBMDThreadDataNotifyEvent = std::function<void(TObject* Sender, TBMDExecuteThread* Thread, void*& Data)>;

class TBMDThread : public TComponent {
public:
    explicit TBMDThread(TComponent* owner = nullptr);
    // Waits, handling messages, until an active run has been reported finished.
    ~TBMDThread() override;

    TBMDThreadDataNotifyEvent OnExecute;

    // GUI thread. Returns at once; does nothing while the component is active.
    void Start();
    // True from an accepted start until the end of that run has been reported.
    bool IsRunning() const { return active_; }
    // GUI thread. Handles messages until the component is idle.
    void WaitFor();

    TBMDThreadGroup* ThreadGroup() const { return group_; }
    void SetThreadGroup(TBMDThreadGroup* group);

private:
    friend class TBMDExecuteThread;
    friend class TBMDThreadGroup;
    friend class RunPool;
    // On a thread of the pool: one run of OnExecute, then the hand-over of its end.
    void RunOnce();
    // Waits, for at most the given time, until the run has been handed over.
    void AwaitHandOver(std::chrono::milliseconds limit);

    // The runs are carried out by threads kept for the whole program and shared by all
    // components, so a run costs no thread creation and, during a scan, seldom the waking of
    // a sleeping thread (which costs more than a small search).
    mutable std::mutex mutex_;
    std::condition_variable runEnded_;         // the run has been handed over
    std::atomic<bool> runRequested_ = false;   // from a start until the end is handed over
    std::atomic<bool> starterSleeps_ = false;  // the GUI thread sleeps on runEnded_
    std::atomic<bool> quitting_ = false;
    std::atomic<bool> active_ = false; // changed on the GUI thread only
    TBMDThreadGroup* group_ = nullptr;
};

// Only groups components; it starts nothing by itself.
class TBMDThreadGroup : public TComponent {
public:
    explicit TBMDThreadGroup(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TBMDThreadGroup() override;

    int Count() const { return static_cast<int>(threads_.size()); }
    TBMDThread* Threads(int index) const { return threads_.at(static_cast<std::size_t>(index)); }

private:
    friend class TBMDThread;
    std::vector<TBMDThread*> threads_;
};
