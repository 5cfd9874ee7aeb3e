#include "platform/bmdthread/BMDThread.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Threads.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace {

// How long a thread spins before it sleeps: a little more than the time between two files
// of a scan of small files, each of which hands the pool a run per window.
constexpr std::chrono::microseconds SpinTime{200};

// Spins until ready() holds or SpinTime has passed; yields rather than burns, so a machine
// with few processors still gives the other threads their time.
template <class Ready>
bool SpinUntil(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + SpinTime;
    do {
        if (ready())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

} // namespace

// The threads that carry out the runs of every component. Whenever a run waits, one thread
// looks for work (spinning, woken or being made), so no run ever waits behind runs that
// never end: the pool grows to as many threads as runs are active at once. At most one
// idle thread spins; the others sleep.
class RunPool {
public:
    static RunPool& Instance()
    {
        // Never destroyed: its threads may still sleep in it while the program exits.
        static RunPool* const pool = new RunPool();
        return *pool;
    }

    void Submit(TBMDThread& component)
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(&component);
        waiting_.store(queue_.size(), std::memory_order_release);
        EnsureLooker(lock);
    }

private:
    RunPool() = default;

    // Under the lock, which it releases: makes sure a thread looks for the waiting runs.
    void EnsureLooker(std::unique_lock<std::mutex>& lock)
    {
        if (queue_.empty() || spinning_ + wakeTokens_ + starting_ > 0)
            return;
        if (sleeping_ > wakeTokens_) {
            ++wakeTokens_;
            lock.unlock();
            wake_.notify_one();
            return;
        }
        ++starting_;
        lock.unlock();
        std::thread(&RunPool::Loop, this).detach();
    }

    void Loop()
    {
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            ++spinning_;
            while (queue_.empty()) {
                if (spinning_ == 1) {
                    lock.unlock();
                    SpinUntil([this] { return waiting_.load(std::memory_order_acquire) > 0; });
                    lock.lock();
                    if (!queue_.empty())
                        break;
                }
                --spinning_;
                ++sleeping_;
                wake_.wait(lock, [this] { return wakeTokens_ > 0; });
                --wakeTokens_;
                --sleeping_;
                ++spinning_;
            }
            TBMDThread* const component = queue_.front();
            queue_.pop_front();
            waiting_.store(queue_.size(), std::memory_order_release);
            --spinning_;
            EnsureLooker(lock);
            if (lock.owns_lock())
                lock.unlock();
            component->RunOnce();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TBMDThread*> queue_;
    std::atomic<std::size_t> waiting_{0}; // queue_.size(), for spinning without the lock
    int spinning_ = 0;   // awake threads looking for a run
    int sleeping_ = 0;   // threads sleeping on wake_
    int wakeTokens_ = 0; // wakes given and not yet taken by a sleeper
    int starting_ = 0;   // threads made and not yet looking
};

bool TBMDExecuteThread::Terminated() const
{
    return owner_.quitting_;
}

TBMDThread::TBMDThread(TComponent* owner) : TComponent(owner) {}

TBMDThread::~TBMDThread()
{
    WaitFor();
    SetThreadGroup(nullptr);
    quitting_ = true;
}

void TBMDThread::Start()
{
    if (active_)
        return;
    active_ = true;
    runRequested_ = true;
    RunPool::Instance().Submit(*this);
}

void TBMDThread::WaitFor()
{
    while (active_) {
        Application->ProcessMessages();
        if (!active_)
            break;
        // Until the run has been handed over (or a while, so that other messages are still
        // handled during a long run).
        AwaitHandOver(std::chrono::milliseconds(10));
    }
}

void TBMDThread::AwaitHandOver(std::chrono::milliseconds limit)
{
    if (SpinUntil([this] { return !runRequested_; }))
        return;
    std::unique_lock lock(mutex_);
    starterSleeps_ = true;
    runEnded_.wait_for(lock, limit, [this] { return !runRequested_; });
    starterSleeps_ = false;
}

void TBMDThread::RunOnce()
{
    TBMDExecuteThread thread(*this);
    try {
        void* data = nullptr;
        if (OnExecute)
            OnExecute(this, &thread, data);
    } catch (...) {
        // A failed run ends like any other, without a message.
    }
    // Sequentially consistent with the starter's flag: either it sees the hand-over before
    // it sleeps, or this sees it asleep and wakes it.
    runRequested_ = false;
    if (starterSleeps_) {
        std::lock_guard lock(mutex_);
        runEnded_.notify_all();
    }
    // The end is carried out after everything the run queued before it; once it is, the
    // component may be destroyed, so nothing of it is touched after this.
    TThread::Queue([this] { active_ = false; });
}
void TBMDThread::SetThreadGroup(TBMDThreadGroup* group)
{
    if (group_ != nullptr)
        std::erase(group_->threads_, this);
    group_ = group;
    if (group_ != nullptr)
        group_->threads_.push_back(this);
}

TBMDThreadGroup::~TBMDThreadGroup()
{
    for (TBMDThread* thread : threads_)
        thread->group_ = nullptr;
}
