// The GUI thread's two queues and TThread, without a Qt application: the queues are served
// only when the test handles messages (ProcessMessages / CheckSynchronize), as pure unit tests
// and the layer's headless users do.

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

// Handles messages until done() holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    // Calls ProcessMessages between checks, so queued calls and requests are served on this thread
    // while it waits. Returns false once the limit, 10 s by default, passes with done() still
    // false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Application->ProcessMessages();
        std::this_thread::yield();
    }
    return true;
}

// Waits without handling messages (for conditions set by other threads alone).
bool WaitOff(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    // Sleeps 1 ms between checks and never handles messages, so a pending request stays pending.
    // Use this when the test must see a thread still blocked.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A record of events from several threads, in the order they happened.
class Log {
public:
    // Takes the entry by value and moves it in while holding the lock.
    void Add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can read it while other threads keep
    // adding.
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t Size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    // mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class ThreadsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Nothing a test left queued may reach the next one.
        DiscardQueuedCalls();
        // A request still pending here would mean a thread is still blocked in Synchronize.
        ASSERT_EQ(PendingThreadRequests(), 0u);
    }
};

// ---- Queued calls ---------------------------------------------------------------------------

TEST_F(ThreadsTest, QueuedCallsRunOnTheGuiThreadInHandOverOrder)
{
    // 4 threads times 300 calls gives 1200 queued calls.
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offGuiThread{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                TThread::Queue([&, t, i] {
                    // seen[t] is written without a lock, which holds only because every call runs
                    // on the GUI thread. offGuiThread counts any call that does not.
                    if (!IsGuiThread())
                        ++offGuiThread;
                    seen[t].push_back(i);
                    ++done;
                });
        });
    // Workers go on queueing while this thread pumps. They are joined afterwards, since Queue
    // returns without waiting.
    ASSERT_TRUE(PumpUntil([&] { return done == kThreads * kCalls; }));
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(offGuiThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
        // Each thread's calls must arrive as 0 to 299 in order. How the four threads interleave is
        // not checked.
        for (int i = 0; i < kCalls; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST_F(ThreadsTest, QueuedCallFromTheGuiThreadRunsLaterNotAtOnce)
{
    std::vector<int> order;
    // Queued from the GUI thread itself, the call is not run inside Queue: 0 is pushed first, and
    // both calls then run in queue order at the next ProcessMessages.
    TThread::Queue([&] { order.push_back(1); });
    order.push_back(0);
    TThread::Queue([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{0}));
    Application->ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(ThreadsTest, QueuedCallThatHandlesMessagesDoesNotStartTheNextOne)
{
    std::vector<std::string> order;
    TThread::Queue([&] {
        order.push_back("first begins");
        // Handling messages inside a running queued call does not start the next one. "second"
        // runs only after the first call returns.
        for (int i = 0; i < 20; ++i)
            Application->ProcessMessages();
        order.push_back("first ends");
    });
    TThread::Queue([&] { order.push_back("second"); });
    Application->ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "second"}));
}

TEST_F(ThreadsTest, FailureEscapingAQueuedCallDoesNotStopTheLaterCalls)
{
    std::vector<int> order;
    TThread::Queue([&] {
        order.push_back(1);
        throw EInOutError("queued call failed", 5);
    });
    TThread::Queue([&] { order.push_back(2); });
    // Without a Qt application the error box is the standard error stream.
    ::testing::internal::CaptureStderr();
    Application->ProcessMessages();
    // The captured stream must carry the message of the exception that escaped.
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(reported.find("queued call failed"), std::string::npos) << reported;
}

TEST_F(ThreadsTest, RemoveQueuedEventsWithdrawsOnlyThatTagsCalls)
{
    int mine = 0;
    int others = 0;
    int untagged = 0;
    // Both tags hold 0, so tags are told apart by their address: withdrawing &tagA leaves &tagB's
    // call in place.
    const int tagA = 0;
    const int tagB = 0;
    TThread::Queue([&] { ++mine; }, &tagA);
    TThread::Queue([&] { ++others; }, &tagB);
    TThread::Queue([&] { ++untagged; });
    TThread::Queue([&] { ++mine; }, &tagA);
    TThread::RemoveQueuedEvents(&tagA);
    Application->ProcessMessages();
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(untagged, 1);
}

TEST_F(ThreadsTest, CheckSynchronizeOffTheGuiThreadServesNothing)
{
    bool ran = false;
    TThread::Queue([&] { ran = true; });
    // Called from a thread other than the GUI thread, CheckSynchronize runs nothing. The same call
    // on the GUI thread runs the queued call.
    std::thread([] { CheckSynchronize(); }).join();
    EXPECT_FALSE(ran);
    CheckSynchronize();
    EXPECT_TRUE(ran);
}

// ---- Thread requests ------------------------------------------------------------------------

TEST_F(ThreadsTest, RequestRunsOnTheGuiThreadWhileTheCallerWaits)
{
    std::atomic<bool> returned{false};
    bool ranOnGuiThread = false;
    int value = 0;
    std::thread worker([&] {
        TThread::Synchronize([&] {
            ranOnGuiThread = IsGuiThread();
            value = 42;
        });
        returned = true;
    });
    // Until the GUI thread handles its messages the caller stays blocked.
    ASSERT_TRUE(WaitOff([] { return PendingThreadRequests() == 1; }));
    EXPECT_FALSE(returned);
    // Pumping serves the request on this thread, which lets the worker return.
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnGuiThread);
    EXPECT_EQ(value, 42);
}

TEST_F(ThreadsTest, RequestOnTheGuiThreadItselfRunsAtOnce)
{
    bool ran = false;
    // On the GUI thread, Synchronize runs the body before it returns.
    TThread::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(ThreadsTest, FailureInsideARequestReachesTheWaitingThread)
{
    // Rethrows the caught exception and turns it into its type plus its fields. This shows whether
    // the waiting thread got the same type, message and error code.
    auto describe = [](std::exception_ptr error) -> std::string {
        try {
            std::rethrow_exception(error);
        } catch (const EInOutError& e) {
            return "EInOutError " + e.Message() + " " + std::to_string(e.ErrorCode);
        } catch (const EFOpenError& e) {
            return "EFOpenError " + e.Message();
        } catch (const std::exception& e) {
            return std::string("std::exception ") + e.what();
        } catch (...) {
            return "other";
        }
    };
    // Covers the library's own exceptions, a standard one, and an int that derives from nothing.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { throw EInOutError("read failed", 5); }, "EInOutError read failed 5"},
        {[] { throw EFOpenError("Cannot open file \"x\""); }, "EFOpenError Cannot open file \"x\""},
        {[] { throw std::runtime_error("plain"); }, "std::exception plain"},
        {[] { throw 7; }, "other"},
    };
    for (const auto& [fail, expected] : cases) {
        SCOPED_TRACE(expected);
        std::exception_ptr caught;
        std::atomic<bool> returned{false};
        // The init-capture copies fail into the worker, since a structured binding cannot be named
        // in a lambda capture before C++20.
        std::thread worker([&, fail = fail] {
            try {
                TThread::Synchronize(fail);
            } catch (...) {
                // Synchronize rethrows the body's exception in the thread that waited for it.
                caught = std::current_exception();
            }
            returned = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
        worker.join();
        ASSERT_TRUE(caught);
        EXPECT_EQ(describe(caught), expected);
    }
}

TEST_F(ThreadsTest, RequestHandedOverWhileAnotherRunsAndHandlesMessagesWaitsItsTurn)
{
    Log log;
    std::atomic<bool> secondHandedOver{false};
    std::atomic<int> finished{0};
    std::thread first([&] {
        TThread::Synchronize([&] {
            log.Add("first begins");
            // The running request handles messages while the second one is waiting.
            secondHandedOver = true;
            // The running request has left the queue, so one pending request means the second
            // thread is now waiting.
            EXPECT_TRUE(PumpUntil([] { return PendingThreadRequests() == 1; }));
            // Fifty more rounds of message handling must still not start the second request.
            for (int i = 0; i < 50; ++i)
                Application->ProcessMessages();
            log.Add("first ends");
        });
        ++finished;
    });
    // The second thread starts only once the first request is pending, and hands over only after
    // the first has begun running, so both wait at once.
    ASSERT_TRUE(WaitOff([] { return PendingThreadRequests() == 1; }));
    std::thread second([&] {
        EXPECT_TRUE(WaitOff([&] { return secondHandedOver.load(); }));
        TThread::Synchronize([&] { log.Add("second"); });
        ++finished;
    });
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }));
    first.join();
    second.join();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first begins", "first ends", "second"}));
}

// A request withdrawn before it begins releases its thread at once, without running; one of
// another tag, one without a tag and one already running are not touched.
TEST_F(ThreadsTest, WithdrawnRequestsReleaseTheirThreadsWithoutRunning)
{
    int mine = 0, other = 0;
    Log log;
    std::atomic<int> returned{0};
    // withdrawnRan starts true, so only a false return from Synchronize, which reports that the
    // body did not run, can clear it.
    std::atomic<bool> withdrawnRan{true}, otherRan{false}, plainRan{false}, runningRan{false};
    std::vector<std::thread> threads;
    // Handed over one after the other, so that they wait in this order.
    const auto handOver = [&](std::function<void()> body) {
        const std::size_t waiting = PendingThreadRequests();
        threads.emplace_back(std::move(body));
        // Waiting until the pending count rises by one fixes the queue order: withdrawn, other,
        // plain.
        ASSERT_TRUE(WaitOff([&] { return PendingThreadRequests() == waiting + 1; }));
    };
    handOver([&] {
        withdrawnRan = TThread::Synchronize([&] { log.Add("withdrawn"); }, &mine);
        ++returned;
    });
    handOver([&] {
        otherRan = TThread::Synchronize([&] { log.Add("other"); }, &other);
        ++returned;
    });
    handOver([&] {
        TThread::Synchronize([&] { log.Add("plain"); });
        plainRan = true;
        ++returned;
    });
    // Withdrawing &mine drops only that request, leaving two pending. Its thread returns without
    // any message being handled.
    TThread::RemoveThreadRequests(&mine);
    EXPECT_EQ(PendingThreadRequests(), 2u);
    ASSERT_TRUE(WaitOff([&] { return returned == 1; })) << "the withdrawn request's thread still waits";
    EXPECT_FALSE(withdrawnRan);

    // A request of the tag that has begun runs to its end.
    handOver([&] {
        runningRan = TThread::Synchronize(
            [&] {
                // The running request withdraws its own tag. Having already begun, it still runs
                // to its end, and Synchronize returns true.
                TThread::RemoveThreadRequests(&mine);
                log.Add("running");
            },
            &mine);
        ++returned;
    });
    // Pumping serves other, plain and running in that order, which brings returned to 4.
    ASSERT_TRUE(PumpUntil([&] { return returned == 4; }));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(otherRan);
    EXPECT_TRUE(plainRan);
    EXPECT_TRUE(runningRan);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"other", "plain", "running"}));
}

TEST_F(ThreadsTest, QueuedCallsAreServedWhileARequestHandlesMessages)
{
    // Hits that workers hand over are carried out during a check that runs inside a request.
    Log log;
    std::atomic<bool> returned{false};
    std::thread watcher([&] {
        TThread::Synchronize([&] {
            log.Add("request begins");
            // The helper thread queues a call and is joined before pumping, so the call is already
            // waiting when the request handles messages.
            std::thread([&] { TThread::Queue([&] { log.Add("queued"); }); }).join();
            EXPECT_TRUE(PumpUntil([&] { return log.Size() == 2; }));
            log.Add("request ends");
        });
        returned = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    watcher.join();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"request begins", "queued", "request ends"}));
}

// ---- TThread --------------------------------------------------------------------------------

class Worker : public TThread {
public:
    // TThread(true) makes a thread that does not run until Start. Execute hands the Worker itself
    // to the body so that the body can poll Terminated.
    explicit Worker(std::function<void(Worker&)> body) : TThread(true), body_(std::move(body)) {}
    ~Worker() override
    {
        // The destructor body runs before body_ is destroyed. Ending and joining here keeps the
        // thread from running body_ after it is gone.
        Terminate();
        WaitFor();
    }
    using TThread::Terminated;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(Worker&)> body_;
};

TEST_F(ThreadsTest, ThreadRunsExecuteFromStartOnUntilAskedToEnd)
{
    std::atomic<bool> began{false};
    std::atomic<bool> onOwnThread{false};
    Worker worker([&](Worker& self) {
        began = true;
        onOwnThread = !IsGuiThread();
        while (!self.Terminated())
            std::this_thread::sleep_for(1ms);
    });
    // Before Start, nothing has run yet.
    EXPECT_FALSE(worker.Started());
    EXPECT_FALSE(began);
    worker.Start();
    ASSERT_TRUE(WaitOff([&] { return began.load(); }));
    EXPECT_TRUE(onOwnThread);
    EXPECT_FALSE(worker.Finished());
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_FALSE(worker.FatalException());
    // A thread runs only once: Start on a finished thread raises EThread.
    EXPECT_THROW(worker.Start(), EThread);
}

TEST_F(ThreadsTest, WaitForOfAThreadNeverStartedReturnsAtOnce)
{
    Worker worker([](Worker&) {});
    // WaitFor on a thread that never started returns at once, and Finished stays false.
    worker.WaitFor();
    EXPECT_FALSE(worker.Finished());
}

TEST_F(ThreadsTest, FailureEscapingExecuteIsKeptAndEndsTheThread)
{
    // An EOSError that escapes Execute ends the thread and is kept in FatalException, from which
    // it can be rethrown with its type.
    Worker worker([](Worker&) { throw EOSError("gone", 2); });
    worker.Start();
    worker.WaitFor();
    ASSERT_TRUE(worker.FatalException());
    EXPECT_THROW(std::rethrow_exception(worker.FatalException()), EOSError);
}

TEST_F(ThreadsTest, DestructorWaitsForExecuteToReturn)
{
    std::atomic<bool> returned{false};
    {
        Worker worker([&](Worker& self) {
            while (!self.Terminated())
                std::this_thread::sleep_for(1ms);
            // Sleeping 20 ms after Terminated shows that the destructor waits for the body to
            // return, not only for the flag to be set.
            std::this_thread::sleep_for(20ms);
            returned = true;
        });
        worker.Start();
    }
    EXPECT_TRUE(returned);
}

TEST_F(ThreadsTest, WaitForOnTheGuiThreadServesTheThreadsRequest)
{
    // The owner waits for a thread that is itself waiting in a request: without serving the
    // request meanwhile, both would wait forever.
    bool served = false;
    Worker worker([&](Worker&) { TThread::Synchronize([&] { served = true; }); });
    worker.Start();
    ASSERT_TRUE(WaitOff([] { return PendingThreadRequests() == 1; }));
    // WaitFor on the GUI thread serves the worker's request while it waits, so the worker can
    // finish.
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(served);
}

TEST_F(ThreadsTest, PriorityIsAppliedAsFarAsTheSystemAllows)
{
    struct Seen {
        int nice;
        int policy;
    };
    // Holds the body at go until SetPriority has been applied. The body then reads its own nice
    // value and scheduling policy.
    auto observe = [](TThreadPriority priority, bool beforeStart) {
        std::atomic<bool> go{false};
        std::atomic<bool> running{false};
        std::atomic<bool> seenReady{false};
        Seen seen{};
        Worker worker([&](Worker&) {
            running = true;
            while (!go)
                std::this_thread::sleep_for(1ms);
            // On Linux both are the calling thread's own.
            seen.nice = getpriority(PRIO_PROCESS, 0);
            seen.policy = sched_getscheduler(0);
            seenReady = true;
        });
        if (beforeStart)
            worker.SetPriority(priority);
        worker.Start();
        // In the running case, waits until the body is spinning so that SetPriority acts on a live
        // thread.
        if (!beforeStart) {
            EXPECT_TRUE(WaitOff([&] { return running.load(); }));
            worker.SetPriority(priority);
        }
        EXPECT_EQ(worker.Priority(), priority);
        go = true;
        EXPECT_TRUE(WaitOff([&] { return seenReady.load(); }));
        worker.WaitFor();
        return seen;
    };
    const int base = getpriority(PRIO_PROCESS, 0);
    for (bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart ? "set before Start" : "set while running");
        // A lower level never sets nice below the process's own value. With base 0, tpLowest gives
        // 10 and tpLower gives 5; with base 12, both give 12.
        EXPECT_EQ(observe(tpLowest, beforeStart).nice, std::max(base, 10));
        EXPECT_EQ(observe(tpLower, beforeStart).nice, std::max(base, 5));
        // tpIdle shows through the scheduling policy SCHED_IDLE rather than through a nice value.
        EXPECT_EQ(observe(tpIdle, beforeStart).policy, SCHED_IDLE);
        // A raise needs privileges; refused, the thread keeps the normal level.
        const Seen critical = observe(tpTimeCritical, beforeStart);
        EXPECT_TRUE(critical.nice == -20 || critical.nice == base) << critical.nice;
        EXPECT_EQ(critical.policy, SCHED_OTHER);
    }
}

// ---- Handling messages ----------------------------------------------------------------------

TEST_F(ThreadsTest, HandlingMessagesWithNothingPendingIsCheap)
{
    // The walk and the heuristic reader handle messages after every file and every 1024 bytes.
    constexpr int kCalls = 200000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
        Application->ProcessMessages();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 200000 calls in under 2 s is an average of under 10 µs per call.
    EXPECT_LT(elapsed, 2s) << "per call: " << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / kCalls << " ns";
}

} // namespace
