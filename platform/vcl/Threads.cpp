#include "platform/vcl/Threads.h"

#include "platform/vcl/Forms.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::thread::id GuiThreadId()
{
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}
// Fixes the GUI thread before main begins, so on the program's main thread, whichever thread
// asks first later.
const std::thread::id fixedAtStart = GuiThreadId();

struct Request {
    std::function<void()> fn;
    const void* tag = nullptr;
    std::exception_ptr error;
    bool done = false;
    bool withdrawn = false;
};

struct QueuedCall {
    std::function<void()> fn;
    const void* tag = nullptr;
};

struct HandOver {
    std::mutex mutex;
    // Signalled when a request is handed over or has run, and when a thread ends.
    std::condition_variable changed;
    std::deque<Request*> requests;
    std::deque<QueuedCall> queued;
    // requests.size() + queued.size(), readable without the lock.
    std::atomic<std::size_t> pending{0};
    std::atomic<bool> wakePosted{false};
    // GUI thread only: the guards that keep each queue from being served inside itself.
    bool requestRunning = false;
    bool queuedRunning = false;
};

HandOver handOver;

void Wake();

void ServeFromEventLoop()
{
    handOver.wakePosted = false;
    CheckSynchronize();
}

// Makes the GUI thread serve the queues soon: one posted event wakes any event loop it runs,
// the message loop's or a modal box's. One wake-up stands for any number of hand-overs.
void Wake()
{
    if (handOver.wakePosted.exchange(true))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &ServeFromEventLoop, Qt::QueuedConnection);
    else
        handOver.wakePosted = false;
}

void ServeThreadRequests()
{
    if (handOver.requestRunning)
        return;
    handOver.requestRunning = true;
    std::size_t budget;
    {
        std::lock_guard lock(handOver.mutex);
        budget = handOver.requests.size();
    }
    // Only those waiting now: requests that keep coming must not starve the other messages.
    for (; budget > 0; --budget) {
        Request* request;
        {
            std::lock_guard lock(handOver.mutex);
            if (handOver.requests.empty())
                break;
            request = handOver.requests.front();
            handOver.requests.pop_front();
            --handOver.pending;
        }
        try {
            request->fn();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            std::lock_guard lock(handOver.mutex);
            request->done = true; // the waiting thread may release it from here on
        }
        handOver.changed.notify_all();
    }
    handOver.requestRunning = false;
    std::lock_guard lock(handOver.mutex);
    if (!handOver.requests.empty())
        Wake();
}

void ServeQueuedCalls()
{
    if (handOver.queuedRunning)
        return;
    handOver.queuedRunning = true;
    std::size_t budget;
    {
        std::lock_guard lock(handOver.mutex);
        budget = handOver.queued.size();
    }
    for (; budget > 0; --budget) {
        QueuedCall call;
        {
            std::lock_guard lock(handOver.mutex);
            if (handOver.queued.empty())
                break;
            call = std::move(handOver.queued.front());
            handOver.queued.pop_front();
            --handOver.pending;
        }
        RunHandler(call.fn);
    }
    handOver.queuedRunning = false;
    std::lock_guard lock(handOver.mutex);
    if (!handOver.queued.empty())
        Wake();
}

int CurrentTid()
{
    return static_cast<int>(syscall(SYS_gettid));
}

} // namespace

bool IsGuiThread()
{
    return std::this_thread::get_id() == GuiThreadId();
}

void CheckSynchronize()
{
    if (handOver.pending.load(std::memory_order_acquire) == 0 || !IsGuiThread())
        return;
    ServeThreadRequests();
    ServeQueuedCalls();
}

std::size_t PendingThreadRequests()
{
    std::lock_guard lock(handOver.mutex);
    return handOver.requests.size();
}

void DiscardQueuedCalls()
{
    std::deque<QueuedCall> dropped;
    {
        std::lock_guard lock(handOver.mutex);
        handOver.pending -= handOver.queued.size();
        dropped.swap(handOver.queued);
    }
    // The calls' captures are released outside the lock.
}

// ---- TThread ------------------------------------------------------------------------------

TThread::TThread(bool) {}

TThread::~TThread()
{
    WaitFor();
    if (thread_.joinable())
        thread_.join();
}

void TThread::Start()
{
    if (started_.exchange(true))
        throw EThread("Thread already started");
    thread_ = std::thread([this] { ThreadMain(); });
}

void TThread::ThreadMain()
{
    tid_ = CurrentTid();
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        fatal_ = std::current_exception();
    }
    {
        std::lock_guard lock(handOver.mutex);
        finished_ = true;
    }
    handOver.changed.notify_all();
}

void TThread::WaitFor()
{
    if (!started_)
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        throw EThread("A thread cannot wait for itself");
    std::unique_lock lock(handOver.mutex);
    while (!finished_) {
        if (IsGuiThread() && !handOver.requestRunning && !handOver.requests.empty()) {
            lock.unlock();
            ServeThreadRequests();
            lock.lock();
            continue;
        }
        handOver.changed.wait(lock);
    }
}

void TThread::SetPriority(TThreadPriority priority)
{
    priority_ = priority;
    if (tid_ != 0 && !finished_)
        ApplyPriority();
}

void TThread::ApplyPriority()
{
    const pid_t tid = tid_;
    const TThreadPriority priority = priority_;
    sched_param param{};
    param.sched_priority = 0;
    // Refusals (EPERM for a raise above the normal level) are expected and left out.
    if (priority == tpIdle) {
        (void)sched_setscheduler(tid, SCHED_IDLE, &param);
        return;
    }
    (void)sched_setscheduler(tid, SCHED_OTHER, &param);
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[priority]);
}

void TThread::Synchronize(std::function<void()> fn)
{
    Synchronize(std::move(fn), nullptr);
}

bool TThread::Synchronize(std::function<void()> fn, const void* tag)
{
    if (IsGuiThread()) {
        fn();
        return true;
    }
    Request request;
    request.fn = std::move(fn);
    request.tag = tag;
    {
        std::lock_guard lock(handOver.mutex);
        handOver.requests.push_back(&request);
        ++handOver.pending;
    }
    handOver.changed.notify_all(); // a GUI thread inside WaitFor serves it
    Wake();
    {
        std::unique_lock lock(handOver.mutex);
        handOver.changed.wait(lock, [&] { return request.done; });
    }
    if (request.error)
        std::rethrow_exception(request.error);
    return !request.withdrawn;
}

void TThread::RemoveThreadRequests(const void* tag)
{
    if (tag == nullptr)
        return;
    {
        std::lock_guard lock(handOver.mutex);
        auto& requests = handOver.requests;
        for (auto it = requests.begin(); it != requests.end();) {
            if ((*it)->tag != tag) {
                ++it;
                continue;
            }
            // The waiting thread may release the request once it is done.
            (*it)->withdrawn = true;
            (*it)->done = true;
            it = requests.erase(it);
            --handOver.pending;
        }
    }
    handOver.changed.notify_all();
}

void TThread::Queue(std::function<void()> fn, const void* tag)
{
    {
        std::lock_guard lock(handOver.mutex);
        handOver.queued.push_back({std::move(fn), tag});
        ++handOver.pending;
    }
    Wake();
}

void TThread::RemoveQueuedEvents(const void* tag)
{
    std::deque<QueuedCall> dropped;
    {
        std::lock_guard lock(handOver.mutex);
        std::deque<QueuedCall> kept;
        for (auto& call : handOver.queued)
            (call.tag == tag ? dropped : kept).push_back(std::move(call));
        handOver.pending -= dropped.size();
        handOver.queued.swap(kept);
    }
}
