// The calls of the change notification (directory handles, completion ports, reads, waits
// and posts) and the watch behind each open directory handle.
//
// Each open directory handle has one worker thread, started by its first read. The worker
// drains the backend's descriptor into the watch's queue of changes as soon as events arrive,
// also while no read is pending, and completes the pending read from that queue; a read
// issued while changes wait is completed from them at once, by the reader's own call.

#include "platform/win/ChangeNotify.h"

#include "platform/win/ChangeBackend.h"
#include "platform/win/ChangeQueue.h"
#include "platform/win/FanotifyBackend.h"
#include "platform/win/InotifyBackend.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace win {
namespace {

using detail::Errno;
using detail::LastErrno;
using detail::UniqueFd;
using detail::ValidBits;

} // namespace

// ---- Names ------------------------------------------------------------------------------------

std::u16string HostNameToWide(std::string_view hostName)
{
    std::u16string out;
    out.reserve(hostName.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(hostName[i]); };
    const auto continuation = [&](std::size_t i) { return i < hostName.size() && (byte(i) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < hostName.size()) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, so
        // every escaped byte comes back as itself.
        std::size_t length = 0;
        char32_t code = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        }
        bool valid = length != 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if (!continuation(i + k)) {
                valid = false;
                break;
            }
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (valid) {
            const unsigned char second = byte(i + 1);
            if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
                (b == 0xF4 && second > 0x8F))
                valid = false;
        }
        if (!valid) {
            out += static_cast<char16_t>(0xDC00 + b);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto put = [&](char32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';
        } else {
            put(unit);
        }
    }
    return out;
}

namespace detail {

// ---- Completion ports ---------------------------------------------------------------------------

struct Packet {
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    OVERLAPPED* overlapped = nullptr;
    int status = 0;
};

struct PortQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Packet> packets;
    bool closed = false;

    bool Post(const Packet& packet)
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
};

std::atomic<std::size_t> eventsRead{0};

namespace {

std::atomic<int> openPorts{0};
std::atomic<std::size_t> lostCompletions{0};
std::atomic<bool> failNextPort{false};
std::atomic<bool> failNextRead{false};
std::atomic<std::size_t> waitingChangesLimit{0};
std::atomic<bool> readingHeld{false};
// -1: follow QWN_NOTIFY_BACKEND; otherwise a ChangeBackend value.
std::atomic<int> backendOverride{-1};

// While the first half of an inotify move waits for its second half.
constexpr int MovePairingWaitMs = 2;
// How long the read that starts a watch waits for its set-up (the watches of a tree).
constexpr std::int64_t SetupWaitNs = 100'000'000;
// How much earlier than its read a set-up catches writes up.
constexpr std::int64_t CatchUpMarginNs = 50'000'000;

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

// ---- One open directory handle --------------------------------------------------------------------

class ChangeWatch {
public:
    ChangeWatch(std::string hostPath, UniqueFd directory, UniqueFd wake)
        : hostPath_(std::move(hostPath)), directory_(std::move(directory)), wake_(std::move(wake))
    {
    }
    ~ChangeWatch() { Close(); }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    const std::string& HostPath() const { return hostPath_; }

    // Makes the worker look at its backend and its read again.
    void Wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }

    bool Closed()
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    ChangeBackend Kind()
    {
        std::lock_guard lock(stateMutex_);
        return kind_;
    }

    bool Associate(std::shared_ptr<PortQueue> port, std::uintptr_t key, std::error_code& error)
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

    bool Read(unsigned char* buffer, std::uint32_t length, WatchConfig config, OVERLAPPED* overlapped,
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

    void Inject(std::string bytes)
    {
        std::lock_guard lock(mutex_);
        injected_.push_back(std::move(bytes));
        CompleteIfReady();
    }

    void Close() noexcept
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

private:
    struct Pending {
        unsigned char* buffer;
        std::uint32_t length;
        OVERLAPPED* overlapped;
    };

    // Starts the backend, or starts it afresh when a read asks for another filter or depth;
    // started tells whether it did.
    bool Configure(WatchConfig config, bool& started, std::error_code& error)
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
            backend = CreateFanotifyBackend(directory_.Get(), config, error, step);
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
        // File times come from a coarse clock, a tick behind the one read here.
        signals_.catchUpSinceNs = began - CatchUpMarginNs;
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

    // The read that started the backend waits for its set-up, but not for long: a large tree
    // is watched on by the worker, and what changes meanwhile in folders watched late is
    // caught up (WatchSignals).
    void AwaitSetup()
    {
        std::unique_lock lock(stateMutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(SetupWaitNs);
        setupProgress_.wait_until(lock, deadline, [this] { return signals_.stop || !settingUp_; });
    }

    void Run()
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
            if (recovering) {
                // The walk goes on as fast as the reads make room for what it finds.
                std::lock_guard lock(mutex_);
                work = queue_.RoomForFound() > 0;
            }
            pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {descriptor, POLLIN, 0}};
            const int ready = ::poll(fds, descriptor >= 0 ? 2 : 1, work ? 0 : holdsBack ? MovePairingWaitMs : -1);
            if (ready < 0 && errno != EINTR)
                return;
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

    // Under backendMutex_: reads the backend's events into the queue and does a step of its
    // work. When changes were lost, the tree is walked for the files changed since the record
    // of changes was last whole: the start of the last read of events that left none unread
    // and lost none.
    void Step(bool moveTimedOut)
    {
        Changes changes;
        const std::int64_t drainStarted = ClockNs(CLOCK_REALTIME);
        const bool emptied = backend_->Drain(changes);
        // While there is work, the wait was no wait for a move's second half.
        if (moveTimedOut)
            backend_->Release(changes);
        if (backend_->WorkPending())
            backend_->ContinueWork(changes);
        {
            // Under the backend's lock, so that this never speaks for a backend that has
            // been replaced meanwhile.
            std::lock_guard state(stateMutex_);
            settingUp_ = backend_->WorkPending();
        }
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
                if (!Enqueue(found)) {
                    whole = false;
                    Recover();
                }
            }
        }
        if (whole && emptied)
            wholeSinceNs_ = drainStarted;
    }

    // Changes were lost: said once, unless a walk for them runs already, which then walks
    // again for what it may have passed.
    void Recover()
    {
        if (!backend_->Recovering()) {
            std::lock_guard lock(mutex_);
            queue_.Mark(ChangeQueue::Lost);
        }
        backend_->Recover(wholeSinceNs_ - CatchUpMarginNs);
    }

    // Adds the changes to the queue; false when changes were lost, by the backend or for want
    // of room in the queue.
    bool Enqueue(const Changes& changes)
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
            else if (!queue_.Add(change.action, change.name))
                whole = false;
        }
        return whole;
    }

    // Under mutex_.
    void CompleteIfReady()
    {
        if (!pending_ || closed_)
            return;
        std::uint32_t bytes = 0;
        int status = 0;
        if (!injected_.empty()) {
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

    const std::string hostPath_;
    UniqueFd directory_;

    std::mutex mutex_; // the port, the pending read and the queue
    bool closed_ = false;
    std::shared_ptr<PortQueue> port_;
    std::uintptr_t key_ = 0;
    std::optional<Pending> pending_;
    ChangeQueue queue_{waitingChangesLimit.load() != 0 ? waitingChangesLimit.load() : ChangeQueue::MaxBytes};
    std::deque<std::string> injected_;

    std::mutex backendMutex_; // the backend; taken before mutex_ when both are needed
    std::unique_ptr<Backend> backend_;

    std::mutex stateMutex_; // what is known of the backend without taking its lock
    std::condition_variable setupProgress_; // the worker did a step of the backend's work
    WatchConfig config_;
    bool configured_ = false;
    bool settingUp_ = false;
    ChangeBackend kind_ = ChangeBackend::Automatic;

    WatchSignals signals_;
    // CLOCK_REALTIME: every change since is in the record (queued or read), as far as the
    // worker knows; the worker's own.
    std::int64_t wholeSinceNs_ = 0;
    const UniqueFd wake_; // eventfd: a read was issued, the backend changed, or the watch ends
    std::thread worker_;
};

namespace {

std::mutex registryMutex;
std::vector<std::weak_ptr<ChangeWatch>> registry;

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

// The real host path of an existing folder given in Windows form.
std::optional<std::string> RealFolder(std::string_view windowsPath, UniqueFd* keep, std::error_code& error)
{
    const auto host = win::HostPath(windowsPath);
    if (!host) {
        error = Errno(ENOENT);
        return std::nullopt;
    }
    UniqueFd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = LastErrno();
        return std::nullopt;
    }
    auto path = DescriptorPath(fd.Get());
    if (!path)
        path = *host;
    if (keep != nullptr)
        *keep = std::move(fd);
    return path;
}

} // namespace
} // namespace detail

// ---- The calls -----------------------------------------------------------------------------

DirectoryHandle::DirectoryHandle() noexcept = default;
DirectoryHandle::~DirectoryHandle()
{
    Close();
}
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept = default;
DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        watch_ = std::move(other.watch_);
    }
    return *this;
}

void DirectoryHandle::Close() noexcept
{
    if (watch_) {
        watch_->Close();
        watch_.reset();
    }
}

ChangeBackend DirectoryHandle::Backend() const
{
    return watch_ ? watch_->Kind() : ChangeBackend::Automatic;
}

CompletionPort::CompletionPort() noexcept = default;
CompletionPort::~CompletionPort()
{
    Close();
}
CompletionPort::CompletionPort(CompletionPort&& other) noexcept = default;
CompletionPort& CompletionPort::operator=(CompletionPort&& other) noexcept
{
    if (this != &other) {
        Close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

void CompletionPort::Close() noexcept
{
    if (!queue_)
        return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        queue_->packets.clear();
    }
    queue_->ready.notify_all();
    queue_.reset();
    --detail::openPorts;
}

DirectoryHandle OpenDirectoryForChanges(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    UniqueFd fd;
    auto path = detail::RealFolder(windowsPath, &fd, error);
    DirectoryHandle handle;
    if (!path)
        return handle;
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.Valid()) {
        error = LastErrno();
        return handle;
    }
    handle.watch_ = std::make_shared<detail::ChangeWatch>(std::move(*path), std::move(fd), std::move(wake));
    detail::Register(handle.watch_);
    return handle;
}

CompletionPort CreateIoCompletionPort(std::error_code& error)
{
    error.clear();
    CompletionPort port;
    if (detail::failNextPort.exchange(false)) {
        error = Errno(EMFILE);
        return port;
    }
    port.queue_ = std::make_shared<detail::PortQueue>();
    ++detail::openPorts;
    return port;
}

CompletionPort CreateIoCompletionPort(DirectoryHandle& directory, std::uintptr_t completionKey, std::error_code& error)
{
    error.clear();
    if (!directory.watch_) {
        error = Errno(EBADF);
        return {};
    }
    CompletionPort port = CreateIoCompletionPort(error);
    if (!port.Valid())
        return port;
    if (!directory.watch_->Associate(port.queue_, completionKey, error))
        port.Close();
    return port;
}

bool ReadDirectoryChangesW(DirectoryHandle& directory, void* buffer, std::uint32_t length, bool watchSubtree,
                           std::uint32_t notifyFilter, std::uint32_t* bytesReturned, OVERLAPPED* overlapped,
                           std::error_code& error)
{
    (void)bytesReturned; // an overlapped read reports its count with the completion
    error.clear();
    if (detail::failNextRead.exchange(false)) {
        error = Errno(ENOSPC);
        return false;
    }
    if (!directory.watch_) {
        error = Errno(EBADF);
        return false;
    }
    if (buffer == nullptr || overlapped == nullptr || length < FileNameOffset + 2 ||
        reinterpret_cast<std::uintptr_t>(buffer) % 4 != 0 || (notifyFilter & ValidBits) == 0) {
        error = Errno(EINVAL);
        return false;
    }
    const detail::WatchConfig config{watchSubtree, notifyFilter & ValidBits};
    return directory.watch_->Read(static_cast<unsigned char*>(buffer), length, config, overlapped, error);
}

bool GetQueuedCompletionStatus(CompletionPort& port, std::uint32_t& bytes, std::uintptr_t& completionKey,
                               OVERLAPPED*& overlapped, std::uint32_t timeoutMs, std::error_code& error)
{
    error.clear();
    overlapped = nullptr;
    if (!port.queue_) {
        error = Errno(EBADF);
        return false;
    }
    // A copy, so that a close of the port from another thread leaves the queue alive here.
    const std::shared_ptr<detail::PortQueue> queue = port.queue_;
    std::unique_lock lock(queue->mutex);
    const auto ready = [&] { return queue->closed || !queue->packets.empty(); };
    if (timeoutMs == INFINITE)
        queue->ready.wait(lock, ready);
    else if (!queue->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        error = Errno(ETIMEDOUT);
        return false;
    }
    if (queue->packets.empty()) {
        error = Errno(EBADF);
        return false;
    }
    const detail::Packet packet = queue->packets.front();
    queue->packets.pop_front();
    bytes = packet.bytes;
    completionKey = packet.key;
    overlapped = packet.overlapped;
    if (packet.status != 0) {
        error = Errno(packet.status);
        return false;
    }
    return true;
}

bool PostQueuedCompletionStatus(CompletionPort& port, std::uint32_t bytes, std::uintptr_t completionKey,
                                OVERLAPPED* overlapped, std::error_code& error)
{
    error.clear();
    if (!port.queue_ || !port.queue_->Post(detail::Packet{bytes, completionKey, overlapped, 0})) {
        error = Errno(EBADF);
        return false;
    }
    return true;
}

void SetChangeBackend(ChangeBackend backend)
{
    detail::backendOverride = backend == ChangeBackend::Automatic ? -1 : static_cast<int>(backend);
}

bool FanotifyUsable(std::string_view windowsPath, std::string& reason)
{
    std::error_code error;
    UniqueFd fd;
    if (!detail::RealFolder(windowsPath, &fd, error)) {
        reason = "the folder cannot be opened: " + error.message();
        return false;
    }
    std::string step;
    const detail::WatchConfig config{true, ValidBits};
    if (!detail::CreateFanotifyBackend(fd.Get(), config, error, step)) {
        reason = step + ": " + error.message();
        if (error.value() == EPERM)
            reason += " (fanotify needs CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH)";
        return false;
    }
    return true;
}

ChangeNotifyObjects OpenChangeNotifyObjects()
{
    ChangeNotifyObjects objects;
    objects.directories = static_cast<int>(detail::OpenWatches().size());
    objects.ports = detail::openPorts.load();
    return objects;
}

std::size_t LostChangeCompletions()
{
    return detail::lostCompletions.load();
}

std::size_t ChangeEventsRead()
{
    return detail::eventsRead.load();
}

void LimitInotifyWatches(int watches)
{
    detail::inotifyWatchLimitForTests = watches;
}

void LimitWaitingChanges(std::size_t bytes)
{
    detail::waitingChangesLimit = bytes;
}

void FailNextChangeNotifyCall(ChangeNotifyCall call)
{
    if (call == ChangeNotifyCall::CreateIoCompletionPort)
        detail::failNextPort = true;
    else
        detail::failNextRead = true;
}

void HoldChangeReading(bool hold)
{
    detail::readingHeld = hold;
    for (const auto& watch : detail::OpenWatches())
        watch->Wake();
}

std::size_t InjectChangeCompletion(std::string_view windowsPath, std::string_view bytes)
{
    std::error_code error;
    const auto path = detail::RealFolder(windowsPath, nullptr, error);
    if (!path)
        return 0;
    std::size_t count = 0;
    for (const auto& watch : detail::OpenWatches()) {
        if (watch->HostPath() == *path) {
            watch->Inject(std::string(bytes));
            ++count;
        }
    }
    return count;
}

} // namespace win
