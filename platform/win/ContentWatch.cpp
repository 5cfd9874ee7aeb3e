// Watches of open files' bytes and of folders' entries: one inotify instance for the whole
// process, a watch on each watched inode, and a count of the events seen for each.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace win {
namespace {

// Every way the bytes change: a write of any kind (write, splice, copy_file_range, fallocate,
// truncate) and the last close of a writer, which is when writes through a mapping are done.
constexpr std::uint32_t WriteEvents = IN_MODIFY | IN_CLOSE_WRITE;
// Every open: a writer must open the file before it can store into a mapping of it, and its
// open is queued before the call returns, so that nobody can have become a writer since the
// last look for writers unless an open came in between.
constexpr std::uint32_t OpenEvents = IN_OPEN;
// Every change of a folder's entries (one made, removed or renamed, in or out), and of the
// folder's own attributes (a folder made unreadable lists nothing).
constexpr std::uint32_t EntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

class Watches {
public:
    static Watches& Get()
    {
        static Watches watches;
        return watches;
    }

    struct Seen {
        std::uint64_t changes = 0;
        std::uint64_t opens = 0;
        std::uint64_t entries = 0;
    };

    // Watches the inode the descriptor is open on for the events of mask (added to what others
    // watch it for): the kernel's watch, or -1; seen counts what was seen of it so far.
    int Add(int fd, std::uint32_t mask, Seen& seen)
    {
        const std::lock_guard lock(mutex_);
        if (!inotify_.Valid())
            inotify_ = detail::Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify_.Valid())
            return -1;
        // The descriptor's own entry leads to the very inode it is open on, whatever has
        // become of its name since.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        Drain();
        const int watch = ::inotify_add_watch(inotify_.Get(), self.c_str(), mask | IN_MASK_ADD);
        if (watch < 0)
            return -1;
        Watched& watched = watched_[watch];
        ++watched.users;
        seen = watched.seen;
        return watch;
    }

    void Remove(int watch) noexcept
    {
        const std::lock_guard lock(mutex_);
        Drain();
        const auto found = watched_.find(watch);
        if (found == watched_.end() || --found->second.users > 0)
            return;
        watched_.erase(found);
        ::inotify_rm_watch(inotify_.Get(), watch);
    }

    // What has been seen of the watch's file so far, the events that wait included.
    Seen Now(int watch)
    {
        const std::lock_guard lock(mutex_);
        Drain();
        const auto found = watched_.find(watch);
        return found != watched_.end() ? found->second.seen : Seen{UINT64_MAX, UINT64_MAX, UINT64_MAX};
    }

private:
    struct Watched {
        Seen seen;
        int users = 0;
    };

    // Under mutex_: counts the events that wait. Every one is a change, and one the kernel
    // had no room for may have been of any file.
    void Drain() noexcept
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(inotify_.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    for (auto& [watch, watched] : watched_)
                        Lost(watched.seen);
                } else if (const auto found = watched_.find(event.wd); found != watched_.end()) {
                    Count(event, found->second.seen);
                }
            }
        }
    }

    // Anything may have happened to a file whose events were lost or whose watch is gone (its
    // file system went away).
    static void Lost(Seen& seen)
    {
        ++seen.changes;
        ++seen.entries;
    }

    static void Count(const inotify_event& event, Seen& seen)
    {
        if (event.mask & IN_IGNORED)
            Lost(seen);
        if (event.mask & IN_OPEN)
            ++seen.opens;
        if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            ++seen.changes;
        // An entry's own attributes come with its name, and leave the entries as they are.
        if ((event.mask & (EntryEvents & ~IN_ATTRIB)) || ((event.mask & IN_ATTRIB) && event.len == 0))
            ++seen.entries;
    }

    std::mutex mutex_; // guards everything here
    detail::Descriptor inotify_;
    std::unordered_map<int, Watched> watched_;
};

} // namespace

ContentWatch::ContentWatch(const File& file)
{
    if (!file.Valid())
        return;
    fd_ = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    Watches::Seen seen;
    watch_ = Watches::Get().Add(fd_, WriteEvents | OpenEvents, seen);
    since_ = seen.changes;
    if (watch_ < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ContentWatch::~ContentWatch()
{
    Release();
}

ContentWatch::ContentWatch(ContentWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      watch_(std::exchange(other.watch_, -1)),
      since_(other.since_),
      lookedForWriters_(other.lookedForWriters_.load())
{
}

ContentWatch& ContentWatch::operator=(ContentWatch&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        watch_ = std::exchange(other.watch_, -1);
        since_ = other.since_;
        lookedForWriters_ = other.lookedForWriters_.load();
    }
    return *this;
}

void ContentWatch::Release() noexcept
{
    if (watch_ >= 0)
        Watches::Get().Remove(watch_);
    if (fd_ >= 0)
        ::close(fd_);
    watch_ = fd_ = -1;
}

bool ContentWatch::Unchanged() const
{
    if (watch_ < 0)
        return false;
    const Watches::Seen seen = Watches::Get().Now(watch_);
    if (seen.changes != since_)
        return false;
    // Writers are looked for again only when somebody opened the file since the last look:
    // nobody else can have become one.
    if (seen.opens == lookedForWriters_.load())
        return true;
    const detail::ReadLease lease(fd_);
    if (lease.Taken() == detail::ReadLease::Outcome::Writers)
        return false;
    lookedForWriters_ = seen.opens;
    return true;
}

EntriesWatch::EntriesWatch(int folder)
{
    Watches::Seen seen;
    watch_ = Watches::Get().Add(folder, EntryEvents, seen);
    since_ = seen.entries;
}

EntriesWatch::~EntriesWatch()
{
    if (watch_ >= 0)
        Watches::Get().Remove(watch_);
}

EntriesWatch::EntriesWatch(EntriesWatch&& other) noexcept
    : watch_(std::exchange(other.watch_, -1)), since_(other.since_)
{
}

bool EntriesWatch::Unchanged() const
{
    return watch_ >= 0 && Watches::Get().Now(watch_).entries == since_;
}

} // namespace win
