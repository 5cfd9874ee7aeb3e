#pragma once
// What the units of the change notification share, and the interface of a backend: the
// object that turns the events of one kernel facility (inotify, fanotify) into changes, each
// an action and a host-relative name, for the queue of one watch. Not part of the layer's
// interface.

#include "platform/win/ChangeNotify.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace win::detail {

inline constexpr std::uint32_t NameBits = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
inline constexpr std::uint32_t WriteBits = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
inline constexpr std::uint32_t AttributeBits = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                               FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
inline constexpr std::uint32_t ValidBits = NameBits | WriteBits | AttributeBits;

inline std::error_code Errno(int value)
{
    return {value, std::generic_category()};
}

inline std::error_code LastErrno()
{
    return Errno(errno);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The path a descriptor stands for now, from /proc/self/fd; nullopt when it cannot be read.
inline std::optional<std::string> DescriptorPath(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// "a/b" below root "/x" -> "/x/a/b"; root "/" gives "/a/b".
inline std::string JoinHost(const std::string& root, const std::string& relative)
{
    if (relative.empty())
        return root;
    return root == "/" ? "/" + relative : root + "/" + relative;
}

inline std::string JoinRelative(const std::string& folder, std::string_view name)
{
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Host path below root as a relative part ("" for root itself); nullopt outside it.
inline std::optional<std::string> RelativeTo(const std::string& root, const std::string& path)
{
    if (path == root)
        return std::string();
    if (root == "/")
        return path.size() > 1 && path[0] == '/' ? std::optional<std::string>(path.substr(1)) : std::nullopt;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return std::nullopt;
}

// A listing of an open folder through a description of its own, so that the folder's own
// descriptor is left as it is; null when the folder cannot be listed.
using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;
inline Listing ListFolder(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return Listing(nullptr, ::closedir);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr)
        ::close(listFd);
    return Listing(dir, ::closedir);
}

// Event bytes a backend takes per drain, so that the queue of changes is fed while events
// pour in.
inline constexpr std::size_t DrainBytes = std::size_t{1} << 20;

// Reads what is ready on the descriptor (opened non-blocking) into buffer, read after read,
// until nothing is left or DrainBytes have come; each read's bytes go to handle(bytes, count).
// True when nothing was left.
template <typename Handle>
bool ReadReady(int fd, char* buffer, std::size_t size, Handle handle)
{
    std::size_t taken = 0;
    while (taken < DrainBytes) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        taken += static_cast<std::size_t>(n);
        handle(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return false;
}

inline std::int64_t ClockNs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline std::string ParentOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// One change as a backend sees it.
struct Change {
    std::uint32_t action = 0; // a FILE_ACTION_*, or one of the two marks below
    std::string name;         // host bytes, "/"-separated, relative to the watched folder
};
using Changes = std::vector<Change>;

// Changes were lost.
inline constexpr std::uint32_t LostChanges = 0;
// The system's limit of watches left part of the tree unwatched.
inline constexpr std::uint32_t WatchIncomplete = 0xFFFFFFFF;
// A folder of the tree could not be read, so it is not watched until its permissions let it.
inline constexpr std::uint32_t FolderUnreadable = 0xFFFFFFFE;

inline void AddChange(Changes& out, std::uint32_t action, std::string name)
{
    out.push_back(Change{action, std::move(name)});
}

inline void AddLost(Changes& out)
{
    out.push_back(Change{LostChanges, {}});
}

// Events the backends have read from the kernel since the program started (for tests).
extern std::atomic<std::size_t> eventsRead;

// What a read asks to be watched.
struct WatchConfig {
    bool subtree = false;
    std::uint32_t filter = 0;
    bool operator==(const WatchConfig&) const = default;
};

// What a watch tells its backend while it runs.
struct WatchSignals {
    // The watch ends: what takes long is given up.
    std::atomic<bool> stop{false};
    // Set by the read that starts a backend, which waits for its set-up only until
    // catchUpAfterNs (CLOCK_MONOTONIC): folders listed after that moment report the entries
    // changed since catchUpSinceNs (CLOCK_REALTIME, a little before the read began) as
    // modified, so that no write of the set-up's time goes unseen.
    std::atomic<std::int64_t> catchUpAfterNs{0};
    std::atomic<std::int64_t> catchUpSinceNs{0};
    // How much earlier than a moment file times may say a change came: the clock's tick and
    // the step of the file system's times.
    std::atomic<std::int64_t> marginNs{0};
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual int Descriptor() const = 0;
    // Reads the events that are ready, a bounded amount, without blocking, and appends their
    // changes in order; true when it found no more ready (none was left unread).
    virtual bool Drain(Changes& out) = 0;
    // True while a change is held back for an event that should follow at once; the worker
    // then waits only briefly for more, and calls Release when nothing came.
    virtual bool HoldsBack() const { return false; }
    virtual void Release(Changes&) {}
    // Work left between the reads of events (folders still to watch or to report), which
    // the worker does a step at a time.
    virtual bool WorkPending() const { return false; }
    virtual void ContinueWork(Changes&) {}
    // The room (by the queue's count) that the changes found by that work may take until it
    // is given again, at each step of the worker.
    virtual void RoomForWalks(std::size_t) {}
    // Changes were lost: the tree is walked for the regular files changed at or after sinceNs
    // (CLOCK_REALTIME), each reported as modified (CatchUpWalk), a step at a time.
    virtual void Recover(std::int64_t sinceNs) = 0;
    virtual bool Recovering() const = 0;
    // A step of that walk, whose changes take at most room of the queue (its count).
    virtual void ContinueRecovery(Changes& out, std::size_t room) = 0;
};

} // namespace win::detail
