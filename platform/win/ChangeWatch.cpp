// The watch behind one open directory handle, and the completion ports' queues.

#include "platform/win/ChangeWatch.h"

#include "platform/win/CatchUpWalk.h"
#include "platform/win/FanotifyBackend.h"
#include "platform/win/Internal.h"
#include "platform/win/InotifyBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace win::detail {

std::atomic<std::size_t> eventsRead{0};
std::atomic<int> openPorts{0};
std::atomic<std::size_t> lostCompletions{0};
std::atomic<bool> failNextPort{false};
std::atomic<bool> failNextRead{false};
std::atomic<bool> failNextWait{false};
std::atomic<std::size_t> waitingChangesLimit{0};
std::atomic<bool> readingHeld{false};
std::atomic<int> backendOverride{-1};

bool PortQueue::Post(const Packet& packet)
{
    {
        std::lock_guard lock(mutex);
        if (closed)
            return false;
        packets.push_back(packet);
    }
    ready.notify_one();
    return true;
}

namespace {

// While the first half of an inotify move waits for its second half.
constexpr int MovePairingWaitMs = 2;
// How long the read that starts a watch waits for its set-up (the watches of a tree).
constexpr std::int64_t SetupWaitNs = 100'000'000;
// How much earlier than its read a set-up catches writes up, and a walk after a loss finds
// them, besides the step of the file system's times: file times come from a coarse clock, a
// tick behind the one read here.
constexpr std::int64_t CatchUpMarginNs = 50'000'000;
// How long a worker whose wait for events failed waits before it waits again.
constexpr auto FailedWaitPause = std::chrono::milliseconds(20);

ChangeBackend RequestedBackend()
{
    const int chosen = backendOverride.load();
    if (chosen >= 0)
        return static_cast<ChangeBackend>(chosen);
    const char* env = std::getenv("QWN_NOTIFY_BACKEND");
    if (env == nullptr)
        return ChangeBackend::Automatic;
    const std::string_view value = env;
    if (value == "fanotify")
        return ChangeBackend::Fanotify;
    if (value == "inotify")
        return ChangeBackend::Inotify;
    return ChangeBackend::Automatic;
}

} // namespace

ChangeWatch::ChangeWatch(std::string hostPath, UniqueFd directory, UniqueFd wake)
    : hostPath_(std::move(hostPath)),
      directory_(std::move(directory)),
      queue_(waitingChangesLimit.load() != 0 ? waitingChangesLimit.load() : ChangeQueue::MaxBytes),
      wake_(std::move(wake))
{
}

void ChangeWatch::Wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

bool ChangeWatch::Closed()
{
    std::lock_guard lock(mutex_);
    return closed_;
}

ChangeBackend ChangeWatch::Kind()
{
    std::lock_guard lock(stateMutex_);
    return kind_;
}

bool ChangeWatch::Associate(std::shared_ptr<PortQueue> port, std::uintptr_t key, std::error_code& error)
{
    std::lock_guard lock(mutex_);
    if (closed_) {
        error = Errno(EBADF);
        return false;
    }
    if (port_) {
        error = Errno(EINVAL);
        return false;
    }
    port_ = std::move(port);
    key_ = key;
    return true;
}

bool ChangeWatch::Read(unsigned char* buffer, std::uint32_t length, WatchConfig config, OVERLAPPED* overlapped,
          std::error_code& error)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            error = Errno(EBADF);
            return false;
        }
        if (!port_ || pending_) {
            error = Errno(EINVAL);
            return false;
        }
    }
    bool started = false;
    if (!Configure(config, started, error))
        return false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            error = Errno(EBADF);
            return false;
        }
        pending_ = Pending{buffer, length, overlapped};
        if (!worker_.joinable())
            worker_ = std::thread([this] { Run(); });
        // Changes that wait complete the read at once: a reader taking a long queue needs
        // no round through the worker for each buffer.
        CompleteIfReady();
    }
    // The worker goes on reading events, and a walk waiting for room finds it.
    Wake();
    if (started)
        AwaitSetup();
    return true;
}

void ChangeWatch::Inject(std::string bytes)
{
    std::lock_guard lock(mutex_);
    injected_.push_back(std::move(bytes));
    CompleteIfReady();
}

void ChangeWatch::Close() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        if (pending_) {
            pending_->overlapped->Internal = ECANCELED;
            pending_->overlapped->InternalHigh = 0;
            port_->Post(Packet{0, key_, pending_->overlapped, ECANCELED});
            pending_.reset();
        }
    }
    {
        std::lock_guard state(stateMutex_);
        signals_.stop = true;
    }
    Wake();
    setupProgress_.notify_all();
    if (worker_.joinable())
        worker_.join();
    std::lock_guard lock(backendMutex_);
    backend_.reset();
    directory_.Reset();
}

bool ChangeWatch::Configure(WatchConfig config, bool& started, std::error_code& error)
{
    const std::int64_t began = ClockNs(CLOCK_REALTIME);
    {
        // Without the backend's lock, which its worker holds while it works.
        std::lock_guard state(stateMutex_);
        if (configured_ && config == config_)
            return true;
    }
    std::lock_guard lock(backendMutex_);
    std::unique_ptr<Backend> backend;
    ChangeBackend kind = ChangeBackend::Automatic;
    const ChangeBackend requested = RequestedBackend();
    if (requested != ChangeBackend::Inotify) {
        std::string step;
        backend = CreateFanotifyBackend(directory_.Get(), config, signals_, error, step);
        kind = ChangeBackend::Fanotify;
        if (!backend && requested == ChangeBackend::Fanotify)
            return false;
    }
    if (!backend) {
        backend = CreateInotifyBackend(directory_.Get(), config, signals_, error);
        kind = ChangeBackend::Inotify;
        if (!backend)
            return false;
    }
    error.clear();
    // File times are stamped in the file system's steps, which the margin takes in.
    marginNs_ = CatchUpMarginNs + TimeGranularityNs(directory_.Get());
    signals_.marginNs = marginNs_;
    signals_.catchUpSinceNs = began - marginNs_;
    wholeSinceNs_ = began;
    signals_.catchUpAfterNs = ClockNs(CLOCK_MONOTONIC) + SetupWaitNs;
    backend_ = std::move(backend);
    {
        std::lock_guard state(stateMutex_);
        config_ = config;
        configured_ = true;
        kind_ = kind;
        settingUp_ = backend_->WorkPending();
    }
    started = true;
    Wake();
    return true;
}

void ChangeWatch::AwaitSetup()
{
    AwaitSetUp(std::chrono::steady_clock::now() + std::chrono::nanoseconds(SetupWaitNs));
}

bool ChangeWatch::AwaitSetUp(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(stateMutex_);
    return setupProgress_.wait_until(lock, deadline, [this] { return signals_.stop || (configured_ && !settingUp_); }) &&
           !signals_.stop;
}

bool ChangeWatch::WaitFailed(int failure)
{
    {
        std::lock_guard lock(mutex_);
        if (failedWaitSaid_ == 0) {
            failedWaitSaid_ = failure;
            failedWait_ = failure;
            CompleteIfReady();
        }
    }
    std::unique_lock lock(stateMutex_);
    return !setupProgress_.wait_for(lock, FailedWaitPause, [this] { return signals_.stop.load(); });
}

void ChangeWatch::Run()
{
    WatchUntilClosed();
    // Freed by the thread that took them, which is quick, before Close's wait for it ends.
    ChangeQueue dropped(0);
    std::lock_guard lock(mutex_);
    std::swap(queue_, dropped);
}

void ChangeWatch::WatchUntilClosed()
{
    for (;;) {
        const bool held = readingHeld.load();
        int descriptor = -1;
        bool holdsBack = false;
        bool work = false;
        bool recovering = false;
        {
            std::lock_guard lock(backendMutex_);
            if (backend_ && !held) {
                descriptor = backend_->Descriptor();
                holdsBack = backend_->HoldsBack();
                work = backend_->WorkPending();
                recovering = backend_->Recovering();
            }
        }
        if (work || recovering) {
            // The walks go on as fast as the reads make room for what they find.
            std::lock_guard lock(mutex_);
            work = queue_.RoomForFound() > 0;
        }
        pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {descriptor, POLLIN, 0}};
        int ready = -1;
        if (failNextWait.exchange(false))
            errno = ENOMEM;
        else
            ready = ::poll(fds, descriptor >= 0 ? 2 : 1, work ? 0 : holdsBack ? MovePairingWaitMs : -1);
        if (ready < 0 && errno != EINTR) {
            // Said, and waited for again: the events wait in the kernel meanwhile.
            if (!WaitFailed(errno))
                return;
            continue;
        }
        if (ready >= 0) {
            std::lock_guard lock(mutex_);
            failedWaitSaid_ = 0;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
        }
        if (signals_.stop)
            return;
        if (held || readingHeld.load()) {
            std::lock_guard lock(mutex_);
            CompleteIfReady();
            continue;
        }
        {
            std::lock_guard lock(backendMutex_);
            if (backend_)
                Step(ready == 0 && holdsBack && !work);
        }
        setupProgress_.notify_all();
        std::lock_guard lock(mutex_);
        CompleteIfReady();
    }
}

void ChangeWatch::Step(bool moveTimedOut)
{
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        backend_->RoomForWalks(queue_.RoomForFound());
    }
    const std::int64_t drainStarted = ClockNs(CLOCK_REALTIME);
    const bool emptied = backend_->Drain(changes);
    // While there is work, the wait was no wait for a move's second half.
    if (moveTimedOut)
        backend_->Release(changes);
    if (backend_->WorkPending())
        backend_->ContinueWork(changes);
    // The watch ends: what was found goes with it.
    if (signals_.stop)
        return;
    bool whole = Enqueue(changes);
    if (!whole)
        Recover();
    // The walk's first step comes at once, while most of what was kept still waits: a
    // file it finds again is then reported once.
    if (backend_->Recovering()) {
        std::size_t room = 0;
        {
            std::lock_guard lock(mutex_);
            room = queue_.RoomForFound();
        }
        if (room > 0) {
            Changes found;
            backend_->ContinueRecovery(found, room);
            if (!signals_.stop && !Enqueue(found)) {
                whole = false;
                Recover();
            }
        }
    }
    {
        // Under the backend's lock, so that this never speaks for a backend that has
        // been replaced meanwhile.
        std::lock_guard state(stateMutex_);
        settingUp_ = backend_->WorkPending() || backend_->Recovering();
    }
    if (whole && emptied)
        wholeSinceNs_ = drainStarted;
}

void ChangeWatch::Recover()
{
    if (!backend_->Recovering()) {
        std::lock_guard lock(mutex_);
        queue_.Mark(ChangeQueue::Lost);
    }
    backend_->Recover(wholeSinceNs_ - marginNs_);
}

bool ChangeWatch::Enqueue(const Changes& changes)
{
    bool whole = true;
    std::lock_guard lock(mutex_);
    for (const Change& change : changes) {
        if (change.action == LostChanges)
            whole = false;
        else if (change.action == WatchIncomplete)
            queue_.Mark(ChangeQueue::Incomplete);
        else if (change.action == FolderUnreadable)
            queue_.Mark(ChangeQueue::Unreadable);
        else if (IsOwnDeletionChange(directory_.Get(), change.name))
            continue;
        else if (!queue_.Add(change.action, change.name))
            whole = false;
    }
    return whole;
}

void ChangeWatch::CompleteIfReady()
{
    if (!pending_ || closed_)
        return;
    std::uint32_t bytes = 0;
    int status = 0;
    if (failedWait_ != 0) {
        status = std::exchange(failedWait_, 0);
    } else if (!injected_.empty()) {
        const std::string& data = injected_.front();
        bytes = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), pending_->length));
        std::memcpy(pending_->buffer, data.data(), bytes);
        injected_.pop_front();
    } else if (const int notice = queue_.TakeNotice(); notice != 0) {
        status = notice;
        ++lostCompletions;
    } else if (queue_.Ready()) {
        bytes = queue_.Fill(pending_->buffer, pending_->length);
        if (bytes == 0)
            ++lostCompletions;
    } else {
        return;
    }
    pending_->overlapped->Internal = static_cast<std::uint32_t>(status);
    pending_->overlapped->InternalHigh = bytes;
    port_->Post(Packet{bytes, key_, pending_->overlapped, status});
    pending_.reset();
}

namespace {

std::mutex registryMutex;
std::vector<std::weak_ptr<ChangeWatch>> registry;

} // namespace

void Register(const std::shared_ptr<ChangeWatch>& watch)
{
    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const std::weak_ptr<ChangeWatch>& w) { return w.expired(); });
    registry.push_back(watch);
}

std::vector<std::shared_ptr<ChangeWatch>> OpenWatches()
{
    std::vector<std::shared_ptr<ChangeWatch>> open;
    std::lock_guard lock(registryMutex);
    for (const auto& weak : registry) {
        if (auto watch = weak.lock(); watch && !watch->Closed())
            open.push_back(std::move(watch));
    }
    return open;
}

} // namespace win::detail
