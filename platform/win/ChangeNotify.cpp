// Change notification through completion ports, on fanotify or recursive inotify.
//
// Each open directory handle has one worker thread, started by its first read. The worker
// drains the backend's descriptor into a queue of changes as soon as events arrive, also
// while no read is pending, and completes the pending read from that queue. The queue is
// bounded: when more changes wait than it keeps, they are dropped and the next read
// completes with byte count 0, as the system does when its buffer overflows.

#include "platform/win/ChangeNotify.h"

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
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <dirent.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace win {
namespace {

constexpr std::uint32_t NameBits = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr std::uint32_t WriteBits = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr std::uint32_t AttributeBits = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                        FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
constexpr std::uint32_t ValidBits = NameBits | WriteBits | AttributeBits;

// What the layer keeps for reads that have not been issued yet (record bytes).
constexpr std::size_t MaxQueuedBytes = std::size_t{1} << 20;

// While the first half of an inotify move waits for its second half.
constexpr int MovePairingWaitMs = 2;

std::error_code Errno(int value)
{
    return {value, std::generic_category()};
}

std::error_code LastErrno()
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
std::optional<std::string> DescriptorPath(int fd)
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
std::string JoinHost(const std::string& root, const std::string& relative)
{
    if (relative.empty())
        return root;
    return root == "/" ? "/" + relative : root + "/" + relative;
}

std::string JoinRelative(const std::string& folder, std::string_view name)
{
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Host path below root as a relative part ("" for root itself); nullopt outside it.
std::optional<std::string> RelativeTo(const std::string& root, const std::string& path)
{
    if (path == root)
        return std::string();
    if (root == "/")
        return path.size() > 1 && path[0] == '/' ? std::optional<std::string>(path.substr(1)) : std::nullopt;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return std::nullopt;
}

std::string ParentOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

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

namespace {

std::atomic<int> openPorts{0};
std::atomic<std::size_t> lostCompletions{0};
std::atomic<bool> failNextPort{false};
std::atomic<bool> failNextRead{false};
// -1: follow QWN_NOTIFY_BACKEND; otherwise a ChangeBackend value.
std::atomic<int> backendOverride{-1};

// ---- The queue of changes waiting for a read ------------------------------------------------------

struct Change {
    std::uint32_t action = 0; // 0 marks lost changes
    std::string name;         // host bytes, "/"-separated, relative to the watched folder
};
using Changes = std::vector<Change>;

std::size_t RecordSize(std::size_t units)
{
    return FileNameOffset + 2 * units;
}

std::size_t AlignUp4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

void Store32(unsigned char* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

class ChangeQueue {
public:
    void Add(std::uint32_t action, const std::string& hostName)
    {
        std::u16string name = HostNameToWide(WindowsRelativePath(hostName));
        // A burst of writes to one file, waiting for the same read, is one modification.
        if (action == FILE_ACTION_MODIFIED) {
            const auto last = last_.find(name);
            if (last != last_.end() && last->second.action == FILE_ACTION_MODIFIED)
                return;
        }
        bytes_ += AlignUp4(RecordSize(name.size()));
        if (bytes_ > MaxQueuedBytes) {
            MarkLost();
            return;
        }
        const std::uint64_t seq = nextSeq_++;
        last_[name] = Last{seq, action};
        items_.push_back(Item{action, std::move(name), seq});
    }

    void MarkLost()
    {
        items_.clear();
        last_.clear();
        bytes_ = 0;
        lost_ = true;
    }

    bool Ready() const { return lost_ || !items_.empty(); }

    // Writes as many records as fit into the buffer and returns the byte count; 0 when
    // changes were lost since the last read, or when the next record alone does not fit.
    std::uint32_t Fill(unsigned char* buffer, std::uint32_t length)
    {
        if (lost_) {
            lost_ = false;
            return 0;
        }
        std::size_t end = 0;
        std::size_t previous = 0;
        bool any = false;
        while (!items_.empty()) {
            const Item& item = items_.front();
            const std::size_t start = any ? AlignUp4(end) : 0;
            const std::size_t size = RecordSize(item.name.size());
            if (start + size > length)
                break;
            if (any)
                Store32(buffer + previous, static_cast<std::uint32_t>(start - previous));
            Store32(buffer + start, 0);
            Store32(buffer + start + 4, item.action);
            Store32(buffer + start + 8, static_cast<std::uint32_t>(2 * item.name.size()));
            std::memcpy(buffer + start + FileNameOffset, item.name.data(), 2 * item.name.size());
            previous = start;
            end = start + size;
            any = true;
            Pop();
        }
        if (!any && !items_.empty()) {
            Pop();
            return 0;
        }
        return static_cast<std::uint32_t>(end);
    }

private:
    struct Item {
        std::uint32_t action;
        std::u16string name;
        std::uint64_t seq;
    };
    struct Last {
        std::uint64_t seq;
        std::uint32_t action;
    };

    void Pop()
    {
        const Item& item = items_.front();
        const auto last = last_.find(item.name);
        if (last != last_.end() && last->second.seq == item.seq)
            last_.erase(last);
        bytes_ -= AlignUp4(RecordSize(item.name.size()));
        items_.pop_front();
    }

    std::deque<Item> items_;
    // The newest queued record of each name, so that coalescing never jumps over another action.
    std::unordered_map<std::u16string, Last> last_;
    std::uint64_t nextSeq_ = 0;
    std::size_t bytes_ = 0;
    bool lost_ = false;
};

// ---- Backends -------------------------------------------------------------------------------

struct WatchConfig {
    bool subtree = false;
    std::uint32_t filter = 0;
    bool operator==(const WatchConfig&) const = default;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual int Descriptor() const = 0;
    // Reads every event that is ready, without blocking, and appends its changes in order.
    virtual void Drain(Changes& out) = 0;
    // True while a change is held back for an event that should follow at once; the worker
    // then waits only briefly for more, and calls Release when nothing came.
    virtual bool HoldsBack() const { return false; }
    virtual void Release(Changes&) {}
};

void AddChange(Changes& out, std::uint32_t action, std::string name)
{
    out.push_back(Change{action, std::move(name)});
}

void AddLost(Changes& out)
{
    out.push_back(Change{0, {}});
}

// Recursive inotify: a watch on the folder and, with a subtree, on every folder below it on
// the same file system.
class InotifyBackend final : public Backend {
public:
    static std::unique_ptr<Backend> Create(const std::string& root, dev_t device, WatchConfig config,
                                           const std::atomic<bool>& stop, std::error_code& error)
    {
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd.Valid()) {
            error = LastErrno();
            return nullptr;
        }
        std::unique_ptr<InotifyBackend> backend(new InotifyBackend(std::move(fd), root, device, config, stop));
        if (backend->AddWatch("") < 0) {
            error = backend->rootError_;
            return nullptr;
        }
        if (config.subtree)
            backend->AddTree("", nullptr);
        return backend;
    }

    int Descriptor() const override { return fd_.Get(); }

    void Drain(Changes& out) override
    {
        if (limitLost_) {
            limitLost_ = false;
            AddLost(out);
        }
        alignas(inotify_event) char buffer[64 * 1024];
        bool overflowed = false;
        for (;;) {
            const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                overflowed |= Handle(*event, out);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // Folders made while events were lost have no watch yet.
        if (overflowed && config_.subtree)
            AddTree("", nullptr);
    }

    bool HoldsBack() const override { return movedFrom_.has_value(); }
    void Release(Changes& out) override { ReleaseMovedFrom(out); }

private:
    struct MovedFrom {
        std::uint32_t cookie;
        std::string name;
        bool folder;
    };

    InotifyBackend(UniqueFd fd, std::string root, dev_t device, WatchConfig config, const std::atomic<bool>& stop)
        : fd_(std::move(fd)), root_(std::move(root)), device_(device), config_(config), stop_(stop)
    {
    }

    std::uint32_t Mask() const
    {
        std::uint32_t mask = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
        if (config_.filter & NameBits)
            mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        if (config_.filter & WriteBits)
            mask |= IN_MODIFY | IN_CLOSE_WRITE;
        if (config_.filter & AttributeBits)
            mask |= IN_ATTRIB;
        // To follow the tree as folders come, go and move.
        if (config_.subtree)
            mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;
        return mask;
    }

    bool Reports(bool folder) const
    {
        return config_.filter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME);
    }

    int AddWatch(const std::string& relative)
    {
        const int wd = ::inotify_add_watch(fd_.Get(), JoinHost(root_, relative).c_str(), Mask());
        if (wd < 0) {
            if (relative.empty())
                rootError_ = LastErrno();
            if (errno == ENOSPC && !limitReached_) {
                // Out of watches: what happens in the folders left out goes unseen.
                limitReached_ = true;
                limitLost_ = true;
            }
            return -1;
        }
        folders_[wd] = relative;
        return wd;
    }

    // Watches the folder and every folder below it. With report, the entries found are
    // reported as made: they may have been created, and written, before the watch existed.
    void AddTree(const std::string& top, Changes* report)
    {
        std::vector<std::string> stack{top};
        while (!stack.empty() && !stop_.load(std::memory_order_relaxed)) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            if (AddWatch(folder) < 0)
                continue;
            const int descriptor = ::open(JoinHost(root_, folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (descriptor < 0)
                continue;
            DIR* dir = ::fdopendir(descriptor);
            if (dir == nullptr) {
                ::close(descriptor);
                continue;
            }
            // The stream owns the descriptor from here on.
            const std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat st {};
                if (::fstatat(descriptor, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                const bool isFolder = S_ISDIR(st.st_mode);
                const std::string child = JoinRelative(folder, name);
                if (report != nullptr) {
                    if (Reports(isFolder))
                        AddChange(*report, FILE_ACTION_ADDED, child);
                    if (S_ISREG(st.st_mode) && st.st_size > 0 && (config_.filter & WriteBits))
                        AddChange(*report, FILE_ACTION_MODIFIED, child);
                }
                if (isFolder && st.st_dev == device_)
                    stack.push_back(child);
            }
        }
    }

    // Gives the folder and everything below it the new relative name.
    void Rename(const std::string& from, const std::string& to)
    {
        for (auto& [wd, name] : folders_) {
            if (name == from)
                name = to;
            else if (name.size() > from.size() && name.compare(0, from.size(), from) == 0 && name[from.size()] == '/')
                name = to + name.substr(from.size());
        }
    }

    void RemoveTree(const std::string& top)
    {
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& name = it->second;
            if (name == top || (name.size() > top.size() && name.compare(0, top.size(), top) == 0 && name[top.size()] == '/')) {
                ::inotify_rm_watch(fd_.Get(), it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A move whose second half did not follow left the tree.
    void ReleaseMovedFrom(Changes& out)
    {
        if (!movedFrom_)
            return;
        if (Reports(movedFrom_->folder))
            AddChange(out, FILE_ACTION_REMOVED, movedFrom_->name);
        movedFrom_.reset();
    }

    // Returns true for a queue overflow.
    bool Handle(const inotify_event& event, Changes& out)
    {
        const std::uint32_t mask = event.mask;
        if (movedFrom_ && !((mask & IN_MOVED_TO) && event.cookie == movedFrom_->cookie))
            ReleaseMovedFrom(out);
        if (mask & IN_Q_OVERFLOW) {
            AddLost(out);
            return true;
        }
        const auto found = folders_.find(event.wd);
        if (found == folders_.end())
            return false;
        if (mask & IN_IGNORED) {
            folders_.erase(found);
            return false;
        }
        const std::string folder = found->second;
        if (event.len == 0 || event.name[0] == '\0') {
            // The folder itself moved: out of the tree when no second half renamed it.
            if ((mask & IN_MOVE_SELF) && !folder.empty() && movedAway_.erase(folder) > 0)
                RemoveTree(folder);
            return false;
        }
        const std::string name = JoinRelative(folder, event.name);
        const bool isFolder = mask & IN_ISDIR;
        const bool reports = Reports(isFolder);
        if (mask & IN_CREATE) {
            if (reports)
                AddChange(out, FILE_ACTION_ADDED, name);
            if (isFolder && config_.subtree)
                AddTree(name, &out);
        }
        if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) && (config_.filter & WriteBits))
            AddChange(out, FILE_ACTION_MODIFIED, name);
        if ((mask & IN_ATTRIB) && (config_.filter & AttributeBits))
            AddChange(out, FILE_ACTION_MODIFIED, name);
        if (mask & IN_MOVED_FROM) {
            movedFrom_ = MovedFrom{event.cookie, name, isFolder};
            if (isFolder && config_.subtree)
                movedAway_.insert(name);
        }
        if (mask & IN_MOVED_TO) {
            if (movedFrom_ && movedFrom_->cookie == event.cookie) {
                if (reports) {
                    AddChange(out, FILE_ACTION_RENAMED_OLD_NAME, movedFrom_->name);
                    AddChange(out, FILE_ACTION_RENAMED_NEW_NAME, name);
                }
                if (isFolder && config_.subtree) {
                    movedAway_.erase(movedFrom_->name);
                    Rename(movedFrom_->name, name);
                }
                movedFrom_.reset();
            } else {
                // Moved in from outside. Its content is reported too: what was written in it
                // between the move and its watch would go unseen otherwise.
                if (reports)
                    AddChange(out, FILE_ACTION_ADDED, name);
                if (isFolder && config_.subtree)
                    AddTree(name, &out);
            }
        }
        if ((mask & IN_DELETE) && reports)
            AddChange(out, FILE_ACTION_REMOVED, name);
        return false;
    }

    UniqueFd fd_;
    std::string root_;
    dev_t device_;
    WatchConfig config_;
    const std::atomic<bool>& stop_;
    std::unordered_map<int, std::string> folders_; // watch descriptor -> relative name
    std::unordered_set<std::string> movedAway_;     // folders moved whose second half is not seen yet
    std::optional<MovedFrom> movedFrom_;
    std::error_code rootError_;
    bool limitReached_ = false;
    bool limitLost_ = false;
};

// fanotify: one mark for the whole file system (or mount) of the watched folder; every event
// carries the handle of its folder and the entry's name, and events outside the watched tree
// are dropped.
class FanotifyBackend final : public Backend {
public:
    static std::unique_ptr<Backend> Create(int rootFd, WatchConfig config, std::error_code& error, std::string& step)
    {
        UniqueFd fd(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_NONBLOCK | FAN_CLOEXEC,
                                    O_RDONLY | O_CLOEXEC | O_LARGEFILE));
        if (!fd.Valid()) {
            error = LastErrno();
            step = "fanotify_init";
            return nullptr;
        }
        std::unique_ptr<FanotifyBackend> backend(new FanotifyBackend(std::move(fd), rootFd, config));
        if (!backend->ReadRoot(error, step) || !backend->Mark(error, step))
            return nullptr;
        return backend;
    }

    int Descriptor() const override { return fd_.Get(); }

    void Drain(Changes& out) override
    {
        alignas(fanotify_event_metadata) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Events are only 4-byte aligned in the buffer, so each header is copied out.
            std::size_t at = 0;
            while (at + sizeof(fanotify_event_metadata) <= static_cast<std::size_t>(n)) {
                fanotify_event_metadata meta;
                std::memcpy(&meta, buffer + at, sizeof meta);
                if (meta.event_len < FAN_EVENT_METADATA_LEN || at + meta.event_len > static_cast<std::size_t>(n))
                    break;
                if (meta.fd >= 0)
                    ::close(meta.fd);
                if (meta.vers == FANOTIFY_METADATA_VERSION)
                    Handle(meta, buffer + at, out);
                at += meta.event_len;
            }
        }
    }

private:
    // One entry as an event names it: its folder's handle and its name in that folder.
    struct EntryInfo {
        const fanotify_event_info_fid* fid = nullptr;
        std::string_view name;
    };

    FanotifyBackend(UniqueFd fd, int rootFd, WatchConfig config) : fd_(std::move(fd)), rootFd_(rootFd), config_(config) {}

    static std::string HandleKey(const file_handle& handle)
    {
        std::string key(reinterpret_cast<const char*>(&handle.handle_type), sizeof handle.handle_type);
        key.append(reinterpret_cast<const char*>(handle.f_handle), handle.handle_bytes);
        return key;
    }

    bool ReadRoot(std::error_code& error, std::string& step)
    {
        struct statfs fs {};
        if (::fstatfs(rootFd_, &fs) != 0) {
            error = LastErrno();
            step = "fstatfs";
            return false;
        }
        std::memcpy(&fsid_, &fs.f_fsid, sizeof fsid_);
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(storage);
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (::name_to_handle_at(rootFd_, "", handle, &mountId, AT_EMPTY_PATH) != 0) {
            error = LastErrno();
            step = "name_to_handle_at";
            return false;
        }
        rootKey_ = HandleKey(*handle);
        // Names are resolved from folder handles, which needs CAP_DAC_READ_SEARCH.
        UniqueFd probe(::open_by_handle_at(rootFd_, handle, O_PATH | O_CLOEXEC));
        if (!probe.Valid()) {
            error = LastErrno();
            step = "open_by_handle_at";
            return false;
        }
        return RefreshRootPath(error, step);
    }

    bool RefreshRootPath(std::error_code& error, std::string& step)
    {
        const auto path = DescriptorPath(rootFd_);
        if (!path) {
            error = LastErrno();
            step = "readlink /proc/self/fd";
            return false;
        }
        rootPath_ = *path;
        return true;
    }

    bool Mark(std::error_code& error, std::string& step)
    {
        std::uint64_t events = 0;
        if (config_.filter & NameBits)
            events |= FAN_CREATE | FAN_DELETE;
        if (config_.filter & WriteBits)
            events |= FAN_MODIFY | FAN_CLOSE_WRITE;
        if (config_.filter & AttributeBits)
            events |= FAN_ATTRIB;
        // Renames are always asked for: a folder renamed anywhere makes the resolved names
        // of folders below it stale. FAN_RENAME (both names in one event) is newer than
        // FAN_MOVED_FROM/FAN_MOVED_TO.
        const unsigned int flags = FAN_MARK_ADD | FAN_MARK_FILESYSTEM;
        if (::fanotify_mark(fd_.Get(), flags, events | FAN_ONDIR | FAN_RENAME, rootFd_, nullptr) == 0)
            return true;
        const int renameErrno = errno;
        if (::fanotify_mark(fd_.Get(), flags, events | FAN_ONDIR | FAN_MOVE, rootFd_, nullptr) == 0)
            return true;
        // A mount mark cannot carry name events; without them no rename is seen either, so
        // every folder handle is resolved afresh.
        if (!(config_.filter & NameBits) &&
            ::fanotify_mark(fd_.Get(), FAN_MARK_ADD | FAN_MARK_MOUNT, events | FAN_ONDIR, rootFd_, nullptr) == 0) {
            cacheFolders_ = false;
            return true;
        }
        error = Errno(renameErrno);
        step = "fanotify_mark";
        return false;
    }

    // Relative name of the folder a handle stands for; nullopt outside the watched tree.
    std::optional<std::string> ResolveFolder(const fanotify_event_info_fid& fid)
    {
        if (std::memcmp(&fid.fsid, &fsid_, sizeof fsid_) != 0)
            return std::nullopt;
        const auto* handle = reinterpret_cast<const file_handle*>(fid.handle);
        const std::string key = HandleKey(*handle);
        if (key == rootKey_)
            return std::string();
        if (cacheFolders_) {
            const auto cached = folders_.find(key);
            if (cached != folders_.end())
                return cached->second;
        }
        std::optional<std::string> relative;
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        if (handle->handle_bytes <= MAX_HANDLE_SZ) {
            std::memcpy(storage, handle, sizeof(file_handle) + handle->handle_bytes);
            UniqueFd folder(::open_by_handle_at(rootFd_, reinterpret_cast<file_handle*>(storage), O_PATH | O_CLOEXEC));
            if (folder.Valid()) {
                const auto path = DescriptorPath(folder.Get());
                constexpr std::string_view deleted = " (deleted)";
                if (path && !(path->size() >= deleted.size() &&
                              path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0))
                    relative = RelativeTo(rootPath_, *path);
            }
        }
        if (cacheFolders_) {
            if (folders_.size() >= 4096)
                folders_.clear();
            folders_.emplace(key, relative);
        }
        return relative;
    }

    // Relative name of the entry when the watch covers it: the entry lies in the watched
    // folder, or below it in a subtree watch. The watched folder itself is no entry.
    std::optional<std::string> Entry(const EntryInfo& info)
    {
        if (info.fid == nullptr)
            return std::nullopt;
        const auto folder = ResolveFolder(*info.fid);
        if (!folder)
            return std::nullopt;
        std::string name;
        std::string parent;
        if (info.name == "." || info.name.empty()) {
            if (folder->empty())
                return std::nullopt;
            name = *folder;
            parent = ParentOf(name);
        } else {
            name = JoinRelative(*folder, info.name);
            parent = *folder;
        }
        if (!config_.subtree && !parent.empty())
            return std::nullopt;
        return name;
    }

    static EntryInfo ReadEntry(const fanotify_event_info_header* header)
    {
        EntryInfo info;
        info.fid = reinterpret_cast<const fanotify_event_info_fid*>(header);
        const auto* handle = reinterpret_cast<const file_handle*>(info.fid->handle);
        const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
        const char* end = reinterpret_cast<const char*>(header) + header->len;
        if (name < end)
            info.name = std::string_view(name, strnlen(name, static_cast<std::size_t>(end - name)));
        return info;
    }

    void Handle(const fanotify_event_metadata& meta, const char* event, Changes& out)
    {
        const std::uint64_t mask = meta.mask;
        if (mask & FAN_Q_OVERFLOW) {
            AddLost(out);
            return;
        }
        EntryInfo entry, oldEntry, newEntry;
        const char* at = event + meta.metadata_len;
        const char* end = event + meta.event_len;
        while (at + sizeof(fanotify_event_info_header) <= end) {
            const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
            if (header->len < sizeof(fanotify_event_info_header) || at + header->len > end)
                break;
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
                entry = ReadEntry(header);
            else if (header->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME)
                oldEntry = ReadEntry(header);
            else if (header->info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME)
                newEntry = ReadEntry(header);
            at += header->len;
        }
        const bool isFolder = mask & FAN_ONDIR;
        const bool reports =
            config_.filter & (isFolder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME);
        const auto report = [&](std::uint32_t action, const std::optional<std::string>& name) {
            if (name)
                AddChange(out, action, *name);
        };

        if ((mask & FAN_CREATE) && reports)
            report(FILE_ACTION_ADDED, Entry(entry));
        if ((mask & (FAN_MODIFY | FAN_CLOSE_WRITE)) && (config_.filter & WriteBits))
            report(FILE_ACTION_MODIFIED, Entry(entry));
        if ((mask & FAN_ATTRIB) && (config_.filter & AttributeBits))
            report(FILE_ACTION_MODIFIED, Entry(entry));
        if ((mask & FAN_MOVED_FROM) && reports)
            report(FILE_ACTION_RENAMED_OLD_NAME, Entry(entry));
        if ((mask & FAN_MOVED_TO) && reports)
            report(FILE_ACTION_RENAMED_NEW_NAME, Entry(entry));
        if ((mask & FAN_RENAME) && reports) {
            const auto from = Entry(oldEntry);
            const auto to = Entry(newEntry);
            if (from && to) {
                report(FILE_ACTION_RENAMED_OLD_NAME, from);
                report(FILE_ACTION_RENAMED_NEW_NAME, to);
            } else if (from) {
                report(FILE_ACTION_REMOVED, from);
            } else if (to) {
                report(FILE_ACTION_ADDED, to);
            }
        }
        if ((mask & FAN_DELETE) && reports)
            report(FILE_ACTION_REMOVED, Entry(entry));
        if (isFolder && (mask & (FAN_RENAME | FAN_MOVE))) {
            folders_.clear();
            std::error_code ignored;
            std::string step;
            RefreshRootPath(ignored, step);
        }
    }

    UniqueFd fd_;
    int rootFd_; // the directory handle's descriptor, which outlives the backend
    WatchConfig config_;
    __kernel_fsid_t fsid_{};
    std::string rootKey_;
    std::string rootPath_;
    bool cacheFolders_ = true;
    std::unordered_map<std::string, std::optional<std::string>> folders_; // handle -> relative name
};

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
    ChangeWatch(std::string hostPath, UniqueFd directory, dev_t device, UniqueFd wake)
        : hostPath_(std::move(hostPath)), directory_(std::move(directory)), device_(device), wake_(std::move(wake))
    {
    }
    ~ChangeWatch() { Close(); }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    const std::string& HostPath() const { return hostPath_; }

    bool Closed()
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    ChangeBackend Kind()
    {
        std::lock_guard lock(backendMutex_);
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
        if (!Configure(config, error))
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
        }
        Wake();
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
        stop_ = true;
        Wake();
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

    // Starts the backend, or starts it afresh when a read asks for another filter or depth.
    bool Configure(WatchConfig config, std::error_code& error)
    {
        std::lock_guard lock(backendMutex_);
        if (backend_ && config == config_)
            return true;
        std::unique_ptr<Backend> backend;
        ChangeBackend kind = ChangeBackend::Automatic;
        const ChangeBackend requested = RequestedBackend();
        if (requested != ChangeBackend::Inotify) {
            std::string step;
            backend = FanotifyBackend::Create(directory_.Get(), config, error, step);
            kind = ChangeBackend::Fanotify;
            if (!backend && requested == ChangeBackend::Fanotify)
                return false;
        }
        if (!backend) {
            backend = InotifyBackend::Create(hostPath_, device_, config, stop_, error);
            kind = ChangeBackend::Inotify;
            if (!backend)
                return false;
        }
        error.clear();
        backend_ = std::move(backend);
        config_ = config;
        kind_ = kind;
        Wake();
        return true;
    }

    void Wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }

    void Run()
    {
        for (;;) {
            int descriptor = -1;
            bool holdsBack = false;
            {
                std::lock_guard lock(backendMutex_);
                if (backend_) {
                    descriptor = backend_->Descriptor();
                    holdsBack = backend_->HoldsBack();
                }
            }
            pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {descriptor, POLLIN, 0}};
            const int ready = ::poll(fds, descriptor >= 0 ? 2 : 1, holdsBack ? MovePairingWaitMs : -1);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
            }
            if (stop_)
                return;
            Changes changes;
            {
                std::lock_guard lock(backendMutex_);
                if (backend_) {
                    backend_->Drain(changes);
                    if (ready == 0 && holdsBack)
                        backend_->Release(changes);
                }
            }
            std::lock_guard lock(mutex_);
            for (const Change& change : changes) {
                if (change.action == 0)
                    queue_.MarkLost();
                else
                    queue_.Add(change.action, change.name);
            }
            CompleteIfReady();
        }
    }

    // Under mutex_.
    void CompleteIfReady()
    {
        if (!pending_ || closed_)
            return;
        std::uint32_t bytes = 0;
        if (!injected_.empty()) {
            const std::string& data = injected_.front();
            bytes = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), pending_->length));
            std::memcpy(pending_->buffer, data.data(), bytes);
            injected_.pop_front();
        } else if (queue_.Ready()) {
            bytes = queue_.Fill(pending_->buffer, pending_->length);
            if (bytes == 0)
                ++lostCompletions;
        } else {
            return;
        }
        pending_->overlapped->Internal = 0;
        pending_->overlapped->InternalHigh = bytes;
        port_->Post(Packet{bytes, key_, pending_->overlapped, 0});
        pending_.reset();
    }

    const std::string hostPath_;
    UniqueFd directory_;
    const dev_t device_;

    std::mutex mutex_; // the port, the pending read and the queue
    bool closed_ = false;
    std::shared_ptr<PortQueue> port_;
    std::uintptr_t key_ = 0;
    std::optional<Pending> pending_;
    ChangeQueue queue_;
    std::deque<std::string> injected_;

    std::mutex backendMutex_; // the backend; taken before mutex_ when both are needed
    std::unique_ptr<Backend> backend_;
    WatchConfig config_;
    ChangeBackend kind_ = ChangeBackend::Automatic;

    std::atomic<bool> stop_{false};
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
std::optional<std::string> RealFolder(std::string_view windowsPath, UniqueFd* keep, dev_t* device,
                                      std::error_code& error)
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
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = LastErrno();
        return std::nullopt;
    }
    auto path = DescriptorPath(fd.Get());
    if (!path)
        path = *host;
    if (device != nullptr)
        *device = st.st_dev;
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
    dev_t device = 0;
    auto path = detail::RealFolder(windowsPath, &fd, &device, error);
    DirectoryHandle handle;
    if (!path)
        return handle;
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.Valid()) {
        error = LastErrno();
        return handle;
    }
    handle.watch_ = std::make_shared<detail::ChangeWatch>(std::move(*path), std::move(fd), device, std::move(wake));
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
    if (!detail::RealFolder(windowsPath, &fd, nullptr, error)) {
        reason = "the folder cannot be opened: " + error.message();
        return false;
    }
    std::string step;
    const detail::WatchConfig config{true, ValidBits};
    if (!detail::FanotifyBackend::Create(fd.Get(), config, error, step)) {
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

void FailNextChangeNotifyCall(ChangeNotifyCall call)
{
    if (call == ChangeNotifyCall::CreateIoCompletionPort)
        detail::failNextPort = true;
    else
        detail::failNextRead = true;
}

std::size_t InjectChangeCompletion(std::string_view windowsPath, std::string_view bytes)
{
    std::error_code error;
    const auto path = detail::RealFolder(windowsPath, nullptr, nullptr, error);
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
