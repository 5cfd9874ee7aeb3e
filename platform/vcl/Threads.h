#pragma once
// Threads and the GUI thread's two queues of handed-over work.
//
// - Thread requests (TThread::Synchronize): a thread hands a call to the GUI thread and blocks
//   until it has run there; a failure raised by the call is rethrown in the waiting thread. At
//   most one request runs at a time: one handed over while another runs, also while the
//   running one handles messages, waits its turn. A request handed over with a tag can be
//   withdrawn until it begins, which releases its thread at once.
// - Queued calls (TThread::Queue): a thread hands a call over and goes on; the calls are carried
//   out one at a time, in hand-over order; one that handles messages does not start the next
//   from inside. A failure escaping a queued call goes to the application's error box.
//
// Both queues are served whenever the GUI thread handles its messages: in the message loop
// (a hand-over wakes it), in modal boxes, and at every Application->ProcessMessages(). Without
// a Qt application, CheckSynchronize and ProcessMessages serve them when called.
//
// The GUI thread is the program's main thread.

#include "platform/vcl/SysUtils.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

// True on the GUI thread.
bool IsGuiThread();

// Serves both queues once, as far as their rules allow; does nothing off the GUI thread.
// Costs one atomic load when nothing is pending.
void CheckSynchronize();

// How many thread requests wait to be run (the running one not counted); for tests.
std::size_t PendingThreadRequests();
// Drops every queued call that has not begun; the application does so once its forms are gone.
void DiscardQueuedCalls();

class EThread : public Exception {
    using Exception::Exception;
};

// Priorities as far as Linux grants them without privileges: tpIdle runs only when nothing else
// wants the processor, the others set the thread's nice value (from 10 for tpLowest to -20 for
// tpTimeCritical); a raise the system refuses is left out silently.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    // The thread runs Execute from Start() on. A base class cannot start Execute before the
    // derived part exists, so a thread made with createSuspended false is started by its maker
    // calling Start() (usually at the end of the derived constructor).
    explicit TThread(bool createSuspended);
    // Waits for Execute to return. Derived classes whose Execute uses their own members must
    // end and wait for the thread in their own destructor (Terminate(); WaitFor();).
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; EThread when it was started before.
    void Start();
    // Asks Execute to end: sets Terminated, which Execute is expected to poll.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Started() const { return started_; }
    // True once Execute has returned.
    bool Finished() const { return finished_; }
    // Blocks until Execute has returned (at once when never started). On the GUI thread it
    // serves thread requests meanwhile, so a thread waiting in Synchronize can end.
    void WaitFor();
    // The failure that escaped Execute, if any.
    std::exception_ptr FatalException() const { return fatal_; }

    TThreadPriority Priority() const { return priority_; }
    void SetPriority(TThreadPriority priority);

    // A thread request: runs fn on the GUI thread and blocks until it has run; fn's failure is
    // rethrown here. On the GUI thread itself fn runs at once.
    static void Synchronize(std::function<void()> fn);
    // The same, withdrawn by RemoveThreadRequests(tag) as long as it has not begun: true when fn
    // ran, false when it was withdrawn.
    static bool Synchronize(std::function<void()> fn, const void* tag);
    // Withdraws the waiting thread requests of this tag; their threads go on at once, from
    // any thread that calls this.
    static void RemoveThreadRequests(const void* tag);
    // A queued call: fn runs later on the GUI thread, after every call queued before it; the
    // caller goes on at once (also on the GUI thread). Calls queued with a tag can be withdrawn
    // with RemoveQueuedEvents(tag) until they begin.
    static void Queue(std::function<void()> fn, const void* tag = nullptr);
    static void RemoveQueuedEvents(const void* tag);

protected:
    virtual void Execute() = 0;

private:
    void ThreadMain();
    void ApplyPriority();

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<TThreadPriority> priority_{tpNormal};
    std::atomic<int> tid_{0};
    std::exception_ptr fatal_;
};
