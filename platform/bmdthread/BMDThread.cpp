#include "platform/bmdthread/BMDThread.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Threads.h"

#include <algorithm>
#include <chrono>

bool TBMDExecuteThread::Terminated() const
{
    std::lock_guard lock(owner_.mutex_);
    return owner_.quitting_;
}

TBMDThread::TBMDThread(TComponent* owner) : TComponent(owner) {}

TBMDThread::~TBMDThread()
{
    WaitFor();
    SetThreadGroup(nullptr);
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable())
        worker_.join();
}

void TBMDThread::Start()
{
    if (active_)
        return;
    active_ = true;
    {
        std::lock_guard lock(mutex_);
        runRequested_ = true;
    }
    if (!worker_.joinable())
        worker_ = std::thread(&TBMDThread::Loop, this);
    else
        wake_.notify_one();
}

void TBMDThread::WaitFor()
{
    while (active_) {
        Application->ProcessMessages();
        if (!active_)
            break;
        // Sleep until the worker has handed the end over (or a while, so that other messages
        // are still handled during a long run).
        std::unique_lock lock(mutex_);
        runEnded_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !runRequested_; });
    }
}

void TBMDThread::Loop()
{
    TBMDExecuteThread thread(*this);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return runRequested_ || quitting_; });
        if (!runRequested_)
            return;
        lock.unlock();
        try {
            void* data = nullptr;
            if (OnExecute)
                OnExecute(this, &thread, data);
        } catch (...) {
            // A failed run ends like any other, without a message.
        }
        // The request is cleared before the end is reported: once the GUI thread has seen the
        // end it may start the next run at once, and that request must not be cleared here.
        lock.lock();
        runRequested_ = false;
        runEnded_.notify_all();
        lock.unlock();
        // The end is carried out after everything the run queued before it.
        TThread::Queue([this] { active_ = false; });
        lock.lock();
    }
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
