// The calls of the change notification: directory handles, completion ports, reads, waits
// and posts, on the watches of ChangeWatch.h.

#include "platform/win/ChangeNotify.h"

#include "platform/win/ChangeBackend.h"
#include "platform/win/ChangeWatch.h"
#include "platform/win/FanotifyBackend.h"
#include "platform/win/Win.h"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace win {
namespace {

using detail::Errno;
using detail::LastErrno;
using detail::UniqueFd;
using detail::ValidBits;

} // namespace

namespace detail {

// Maps a Windows path to the host, opens it as a folder and returns the path the open descriptor
// has now, from /proc/self/fd, or the mapped path when that link cannot be read. The descriptor
// goes to keep when one is given and is closed on return otherwise; the error is ENOENT when the
// path has no host form, and the open's errno when the open fails.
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

} // namespace detail

// ---- The calls -----------------------------------------------------------------------------

DirectoryHandle::DirectoryHandle() noexcept = default;
DirectoryHandle::~DirectoryHandle()
{
    Close();
}
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept = default;
// The handle's own watch is closed before it takes the other's, so moving a handle over a live one
// ends that watch.
DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        watch_ = std::move(other.watch_);
    }
    return *this;
}

// watch_->Close ends the watch before this handle drops its reference; afterwards the handle is
// not Valid and Backend reports Automatic.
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

// closed is set and the packets are dropped under the queue's lock, and only then is every waiter
// woken; a waiter that finds closed with no packet returns EBADF. Each waiter holds its own
// reference, so the queue outlives this reset. openPorts falls once per port, as a second Close
// finds queue_ null.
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
    // If the non-blocking wake descriptor cannot be made, the folder descriptor closes with fd and
    // the handle stays invalid.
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
    // A set failNextPort makes only the next creation fail with EMFILE, because the exchange
    // clears it.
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
    // A failed association keeps the error Associate set and returns the port closed, so the
    // caller gets an invalid port.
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
    // The same one-shot failure as for ports, here for a read, with ENOSPC.
    if (detail::failNextRead.exchange(false)) {
        error = Errno(ENOSPC);
        return false;
    }
    if (!directory.watch_) {
        error = Errno(EBADF);
        return false;
    }
    // The buffer must hold the 12-byte fixed part plus one UTF-16 unit (14 bytes) and start on a
    // 4-byte boundary, and the filter must select at least one known bit; unknown bits are dropped
    // below.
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
    // INFINITE waits until a packet comes or the port closes; otherwise wait_for gives false when
    // time ran out with neither, and overlapped stays null.
    if (timeoutMs == INFINITE)
        queue->ready.wait(lock, ready);
    else if (!queue->ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        error = Errno(ETIMEDOUT);
        return false;
    }
    // Being woken with no packet means the port was closed.
    if (queue->packets.empty()) {
        error = Errno(EBADF);
        return false;
    }
    const detail::Packet packet = queue->packets.front();
    queue->packets.pop_front();
    bytes = packet.bytes;
    completionKey = packet.key;
    overlapped = packet.overlapped;
    // A failed read still hands back its bytes, key and overlapped, so the caller can tell which
    // read it was.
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
    // A port without a queue, or one whose Post refuses the packet, gives EBADF.
    if (!port.queue_ || !port.queue_->Post(detail::Packet{bytes, completionKey, overlapped, 0})) {
        error = Errno(EBADF);
        return false;
    }
    return true;
}

void SetChangeBackend(ChangeBackend backend)
{
    // -1 stands for the automatic choice; any other backend is stored as its enum value.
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
    // A trial backend for the whole tree with every valid bit, under default signals; step names
    // what it was doing when it failed and goes at the front of the reason.
    const detail::WatchConfig config{true, ValidBits};
    const detail::WatchSignals signals;
    if (!detail::CreateFanotifyBackend(fd.Get(), config, signals, error, step)) {
        reason = step + ": " + error.message();
        if (error.value() == EPERM)
            reason += " (fanotify needs CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH)";
        return false;
    }
    return true;
}

} // namespace win
