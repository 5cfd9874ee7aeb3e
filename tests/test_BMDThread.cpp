// Thread components: one run per accepted start on a worker thread, the end reported on the GUI
// thread, starts ignored while active, silent failures, and destruction that waits.

#include "platform/bmdthread/BMDThread.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Handles messages until done() holds or the deadline passes.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Application->ProcessMessages();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A handler that blocks until released, so a test controls when a run ends.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
    std::atomic<bool> ranOnGuiThread{false};
    std::vector<std::thread::id> threads;

    TBMDThreadDataNotifyEvent Handler()
    {
        return [this](TObject*, TBMDExecuteThread*, void*&) {
            threads.push_back(std::this_thread::get_id());
            if (IsGuiThread())
                ranOnGuiThread = true;
            ++runs;
            while (!open)
                std::this_thread::sleep_for(1ms);
        };
    }
};

TEST(BMDThread, StartReturnsAtOnceAndRunsOnAWorkerThread)
{
    Gate gate;
    TBMDThread thread;
    thread.OnExecute = gate.Handler();
    EXPECT_FALSE(thread.IsRunning());
    thread.Start(); // would hang here if the run were carried out inside Start
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(PollUntil([&] { return gate.runs == 1; }));
    gate.open = true;
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    EXPECT_FALSE(gate.ranOnGuiThread);
}

// Active from the accepted start until the end has been carried out on the GUI thread; starts
// meanwhile do nothing, also after the handler has returned.
TEST(BMDThread, StartWhileActiveDoesNothing)
{
    Gate gate;
    TBMDThread thread;
    thread.OnExecute = gate.Handler();
    thread.Start();
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return gate.runs == 1; }));
    gate.open = true;
    // Let the handler return without handling messages: the end is not reported yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(thread.IsRunning());
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(gate.runs, 1);
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(gate.runs, 2);
}

// One kept thread serves every run of a component.
// Every active run has a thread of its own: runs that wait for one another all get going,
// however many components are active at once and however few processors there are.
TEST(BMDThread, ActiveRunsGoOnSideBySide)
{
    constexpr int Count = 12;
    std::atomic<int> started{0};
    std::atomic<int> sawAll{0};
    std::vector<std::unique_ptr<TBMDThread>> threads;
    for (int i = 0; i < Count; ++i) {
        auto thread = std::make_unique<TBMDThread>();
        thread->OnExecute = [&](TObject*, TBMDExecuteThread*, void*&) {
            ++started;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (started < Count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            if (started == Count)
                ++sawAll;
        };
        threads.push_back(std::move(thread));
    }
    for (auto& thread : threads)
        thread->Start();
    ASSERT_TRUE(PollUntil([&] {
        return std::none_of(threads.begin(), threads.end(), [](const auto& t) { return t->IsRunning(); });
    }));
    EXPECT_EQ(sawAll.load(), Count);
}

// Calls the run queued are carried out before its end is reported.
TEST(BMDThread, EndComesAfterWhatTheRunQueued)
{
    TBMDThread thread;
    std::vector<int> order;
    thread.OnExecute = [&](TObject*, TBMDExecuteThread*, void*&) {
        TThread::Queue([&] { order.push_back(1); });
        TThread::Queue([&] { order.push_back(2); });
    };
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(BMDThread, FailureEndsTheRunSilently)
{
    TBMDThread thread;
    std::atomic<int> runs{0};
    thread.OnExecute = [&](TObject* sender, TBMDExecuteThread* run, void*& data) {
        EXPECT_EQ(sender, &thread);
        EXPECT_NE(run, nullptr);
        EXPECT_EQ(data, nullptr);
        ++runs;
        throw std::runtime_error("failed run");
    };
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    thread.Start();
    ASSERT_TRUE(PollUntil([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(runs, 2);
}

// Destruction waits, handling messages, until the active run's end has been reported; the
// run's queued work is done by then.
TEST(BMDThread, DestructionWaitsForTheActiveRun)
{
    std::atomic<bool> finished{false};
    bool queuedDone = false;
    {
        auto thread = std::make_unique<TBMDThread>();
        thread->OnExecute = [&](TObject*, TBMDExecuteThread*, void*&) {
            std::this_thread::sleep_for(100ms);
            TThread::Queue([&] { queuedDone = true; });
            finished = true;
        };
        thread->Start();
        thread.reset();
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(queuedDone);
}

TEST(BMDThread, DestructionOfAnIdleOrNeverStartedComponent)
{
    {
        TBMDThread never;
    }
    TBMDThread used;
    used.OnExecute = [](TObject*, TBMDExecuteThread*, void*&) {};
    used.Start();
    ASSERT_TRUE(PollUntil([&] { return !used.IsRunning(); }));
}

TEST(BMDThread, WaitForHandlesMessagesUntilIdle)
{
    TBMDThread thread;
    std::atomic<bool> release{false};
    thread.OnExecute = [&](TObject*, TBMDExecuteThread*, void*&) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    thread.Start();
    bool handled = false;
    // Something handed to the GUI thread meanwhile is served by the wait.
    std::thread other([&] {
        TThread::Queue([&] { handled = true; });
        std::this_thread::sleep_for(30ms);
        release = true;
    });
    thread.WaitFor();
    other.join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(handled);
}

TEST(BMDThreadGroup, GroupsItsComponents)
{
    TBMDThreadGroup group;
    {
        TBMDThread a, b;
        a.SetThreadGroup(&group);
        b.SetThreadGroup(&group);
        EXPECT_EQ(group.Count(), 2);
        EXPECT_EQ(group.Threads(1), &b);
        EXPECT_EQ(a.ThreadGroup(), &group);
    }
    EXPECT_EQ(group.Count(), 0);
}

} // namespace

// A start made as soon as the end of the previous run has been reported must run: the worker
// may still be between reporting the end and waiting for the next request. Under contention the
// new request used to be lost, leaving the component active forever.
TEST(BMDThread, StartRightAfterTheReportedEndIsNeverLost)
{
    TBMDThread thread(nullptr);
    std::atomic<int> runs{0};
    thread.OnExecute = [&](TObject*, TBMDExecuteThread*, void*&) { ++runs; };
    constexpr int Cycles = 20000;
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        // Each run has its own deadline: on a busy machine the cycles are slow, not lost.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        thread.Start();
        while (thread.IsRunning()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "run " << cycle << " never ended";
            Application->ProcessMessages();
        }
    }
    EXPECT_EQ(runs.load(), Cycles);
}
