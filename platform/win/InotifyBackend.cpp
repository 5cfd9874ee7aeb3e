// Recursive inotify: a watch on the watched folder and, with a subtree, on every folder below
// it on the same file system, added as folders appear; moves are paired by their cookie.
//
// The watched folders are kept as a tree of watch descriptors, each with its name in its
// parent: a name is built from that chain, and a renamed folder changes one node. Every watch
// is added through a descriptor of the folder opened relative to its parent, never by a whole
// path, so a tree deeper than PATH_MAX is watched whole. The tree below the watched folder is
// watched a few hundred folders at a time by the watch's worker, between reads of events, so
// that a large drive neither holds up the thread that starts the watch nor its first events.

#include "platform/win/InotifyBackend.h"

#include "platform/win/FolderWalk.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace win::detail {

std::atomic<int> inotifyWatchLimitForTests{-1};

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders watched per step of the set-up, between reads of events.
constexpr std::size_t SetupStepFolders = 256;
// Folders of a tree that came (made or moved in) watched at once, so that its records keep
// their place among the events; the rest follows in steps.
constexpr std::size_t ArrivedTreeFolders = 512;
// Folders kept open for the look-ups of the entries that arrive in them.
constexpr std::size_t CachedFolders = 16;

class InotifyBackend final : public Backend {
public:
    static std::unique_ptr<Backend> Create(int rootFd, WatchConfig config, const WatchSignals& signals,
                                           std::error_code& error)
    {
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd.Valid()) {
            error = LastErrno();
            return nullptr;
        }
        std::unique_ptr<InotifyBackend> backend(new InotifyBackend(std::move(fd), rootFd, config, signals));
        struct stat st {};
        if (::fstat(rootFd, &st) != 0) {
            error = LastErrno();
            return nullptr;
        }
        backend->device_ = st.st_dev;
        backend->rootWd_ = backend->AddWatch(rootFd, -1, "", st);
        if (backend->rootWd_ < 0) {
            error = backend->addError_;
            return nullptr;
        }
        if (config.subtree) {
            Changes none; // the walk has no step yet
            backend->WatchTreeAgain(true, none);
        }
        return backend;
    }

    int Descriptor() const override { return fd_.Get(); }

    void Drain(Changes& out) override
    {
        alignas(inotify_event) char buffer[64 * 1024];
        bool overflowed = false;
        ReadReady(fd_.Get(), buffer, sizeof buffer, [&](const char* bytes, std::size_t n) {
            for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(bytes + at);
                eventsRead.fetch_add(1, std::memory_order_relaxed);
                overflowed |= Handle(*event, out);
                at += sizeof(inotify_event) + event->len;
            }
        });
        // Folders made while events were lost have no watch yet.
        if (overflowed && config_.subtree)
            WatchTreeAgain(false, out);
        SayIncomplete(out);
    }

    bool HoldsBack() const override { return movedFrom_.has_value(); }
    void Release(Changes& out) override { ReleaseMovedFrom(out); }

    bool WorkPending() const override { return !pending_.Empty(); }
    void ContinueWork(Changes& out) override
    {
        pending_.Continue(out, SetupStepFolders);
        SayIncomplete(out);
    }

private:
    struct Folder {
        int parent = -1;
        std::string name; // in the parent
        dev_t device = 0;
        ino_t inode = 0;
        std::unordered_map<std::string, int> children; // watched subfolders by name
    };

    struct MovedFrom {
        std::uint32_t cookie;
        int parent;
        std::string entry;    // in the parent
        std::string relative; // below the watched folder
        bool folder;
        int watch; // the folder's own watch, or -1
    };

    struct CachedFolder {
        int wd;
        UniqueFd fd;
        std::uint64_t used;
    };

    // Adds watches for the folders of a walk and, as it was asked, reports their entries.
    class Visitor final : public ReportingVisitor {
    public:
        enum class Reporting { None, Arrived, MovedIn, CatchUp };
        Visitor(InotifyBackend& backend, Reporting reporting) : backend_(backend), reporting_(reporting) {}

        long Enter(int fd, long parentToken, std::string_view name, const std::string&, const struct stat& st) override
        {
            return backend_.AddWatch(fd, static_cast<int>(parentToken), name, st);
        }
        bool WantsEntries(long) const override
        {
            if (out == nullptr || reporting_ == Reporting::None)
                return false;
            return reporting_ != Reporting::CatchUp || CatchingUp();
        }
        void Visit(long, const std::string& relative, const struct stat& st) override
        {
            if (out == nullptr || reporting_ == Reporting::None)
                return;
            if (reporting_ != Reporting::CatchUp) {
                ReportArrivedEntry(*out, backend_.config_.filter, relative, st, reporting_ == Reporting::MovedIn);
                return;
            }
            const std::int64_t changed = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
            if (S_ISREG(st.st_mode) && (backend_.config_.filter & WriteBits) &&
                changed >= backend_.signals_.catchUpSinceNs.load())
                AddChange(*out, FILE_ACTION_MODIFIED, relative);
        }
        bool Stopped() const override { return backend_.signals_.stop.load(std::memory_order_relaxed); }

    private:
        // The start's read has returned, so this folder's watch came after it.
        bool CatchingUp() const
        {
            const std::int64_t after = backend_.signals_.catchUpAfterNs.load();
            return after != 0 && ClockNs(CLOCK_MONOTONIC) >= after;
        }

        InotifyBackend& backend_;
        Reporting reporting_;
    };

    InotifyBackend(UniqueFd fd, int rootFd, WatchConfig config, const WatchSignals& signals)
        : fd_(std::move(fd)), rootFd_(rootFd), config_(config), signals_(signals)
    {
    }

    std::uint32_t Mask() const
    {
        // The watch is added through /proc/self/fd/N, a link that must be followed to the
        // folder; the folder itself was opened without following links.
        std::uint32_t mask = IN_ONLYDIR | IN_EXCL_UNLINK;
        if (config_.filter & NameBits)
            mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        if (config_.filter & WriteBits)
            mask |= IN_MODIFY | IN_CLOSE_WRITE;
        if (config_.filter & AttributeBits)
            mask |= IN_ATTRIB;
        // A file renamed or moved into the folder has new content at its name.
        if (config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE)
            mask |= IN_MOVED_FROM | IN_MOVED_TO;
        // To follow the tree as folders come, go and move.
        if (config_.subtree)
            mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;
        return mask;
    }

    bool Reports(bool folder) const
    {
        return config_.filter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME);
    }

    // Watches the folder open as fd, named name in the folder of parent; its watch
    // descriptor, or -1.
    int AddWatch(int fd, int parent, std::string_view name, const struct stat& st)
    {
        const int limit = inotifyWatchLimitForTests.load();
        int wd = -1;
        if (limit >= 0 && folders_.size() >= static_cast<std::size_t>(limit))
            addError_ = Errno(ENOSPC);
        else if ((wd = ::inotify_add_watch(fd_.Get(), ("/proc/self/fd/" + std::to_string(fd)).c_str(), Mask())) < 0)
            addError_ = LastErrno();
        if (wd < 0) {
            if (addError_.value() == ENOSPC && !limitReached_) {
                // Out of watches: what happens in the folders left out goes unseen.
                limitReached_ = true;
                incompleteToSay_ = true;
            }
            return -1;
        }
        // A folder watched already (the walk after lost events, or a second way into it)
        // takes the place it is found at now.
        Detach(wd);
        Folder& folder = folders_[wd];
        folder.parent = parent;
        folder.name = std::string(name);
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
        if (parent >= 0) {
            const auto found = folders_.find(parent);
            if (found != folders_.end())
                found->second.children[folder.name] = wd;
        }
        if (wd != rootWd_ && parent >= 0)
            Cache(wd, UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
        return wd;
    }

    void SayIncomplete(Changes& out)
    {
        if (incompleteToSay_) {
            incompleteToSay_ = false;
            out.push_back(Change{WatchIncomplete, {}});
        }
    }

    // Takes the folder out of its parent's children.
    void Detach(int wd)
    {
        const auto folder = folders_.find(wd);
        if (folder == folders_.end())
            return;
        const auto parent = folders_.find(folder->second.parent);
        if (parent == folders_.end())
            return;
        const auto child = parent->second.children.find(folder->second.name);
        if (child != parent->second.children.end() && child->second == wd)
            parent->second.children.erase(child);
    }

    // The folder's name below the watched folder, from its chain of parents.
    std::optional<std::string> RelativeName(int wd) const
    {
        std::vector<const std::string*> parts;
        for (int at = wd; at != rootWd_;) {
            const auto found = folders_.find(at);
            if (found == folders_.end() || parts.size() > folders_.size())
                return std::nullopt;
            parts.push_back(&found->second.name);
            at = found->second.parent;
        }
        std::string name;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            if (!name.empty())
                name += '/';
            name += **part;
        }
        return name;
    }

    int Cache(int wd, UniqueFd fd)
    {
        if (!fd.Valid())
            return -1;
        if (cached_.size() >= CachedFolders) {
            const auto older = [](const CachedFolder& a, const CachedFolder& b) { return a.used < b.used; };
            cached_.erase(std::min_element(cached_.begin(), cached_.end(), older));
        }
        const int raw = fd.Get();
        cached_.push_back(CachedFolder{wd, std::move(fd), ++uses_});
        return raw;
    }

    void Uncache(int wd)
    {
        std::erase_if(cached_, [wd](const CachedFolder& c) { return c.wd == wd; });
    }

    // A descriptor of the watched folder wd (owned by the cache), opened along its chain of
    // parents from the watched folder, each step checked against the folder it was; -1 when
    // the folder is no longer where the chain says.
    int FolderFd(int wd)
    {
        if (wd == rootWd_)
            return rootFd_;
        for (CachedFolder& c : cached_) {
            if (c.wd == wd) {
                c.used = ++uses_;
                return c.fd.Get();
            }
        }
        std::vector<const Folder*> chain;
        for (int at = wd; at != rootWd_;) {
            const auto found = folders_.find(at);
            if (found == folders_.end() || chain.size() > folders_.size())
                return -1;
            chain.push_back(&found->second);
            at = found->second.parent;
        }
        UniqueFd current(::openat(rootFd_, ".", FolderFlags));
        for (auto folder = chain.rbegin(); folder != chain.rend() && current.Valid(); ++folder) {
            UniqueFd next(::openat(current.Get(), (*folder)->name.c_str(), FolderFlags));
            struct stat st {};
            if (!next.Valid() || ::fstat(next.Get(), &st) != 0 || st.st_ino != (*folder)->inode ||
                st.st_dev != (*folder)->device)
                return -1;
            current = std::move(next);
        }
        return Cache(wd, std::move(current));
    }

    // Watches the tree below the watched folder (again): at the start, with the writes of
    // the set-up's time caught up; after lost events, for the folders made meanwhile.
    void WatchTreeAgain(bool setup, Changes& out)
    {
        UniqueFd root(::openat(rootFd_, ".", FolderFlags));
        struct stat st {};
        if (!root.Valid() || ::fstat(root.Get(), &st) != 0)
            return;
        auto visitor = std::make_unique<Visitor>(*this, setup ? Visitor::Reporting::CatchUp : Visitor::Reporting::None);
        FolderWalk walk(std::move(root), rootWd_, std::string(), st, *visitor);
        pending_.Add(std::move(visitor), std::move(walk), out);
    }

    // Watches the folder entry of the folder parent, which came with everything in it, and
    // reports what it holds: it may have been written before its watch existed.
    void WatchArrivedTree(int parent, const std::string& entry, bool movedIn, Changes& out)
    {
        const int parentFd = FolderFd(parent);
        const auto parentName = RelativeName(parent);
        if (parentFd < 0 || !parentName)
            return;
        const auto reporting = movedIn ? Visitor::Reporting::MovedIn : Visitor::Reporting::Arrived;
        auto visitor = std::make_unique<Visitor>(*this, reporting);
        visitor->out = &out;
        FolderWalk walk(parentFd, entry, parent, *parentName, device_, *visitor);
        walk.Step(ArrivedTreeFolders);
        visitor->out = nullptr;
        pending_.Add(std::move(visitor), std::move(walk), out);
    }

    // A regular file renamed or moved into the folder parent has new content at its name.
    void ReportArrivedFile(int parent, const std::string& entry, const std::string& name, Changes& out)
    {
        if (!(config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE))
            return;
        const int parentFd = FolderFd(parent);
        struct stat st {};
        if (parentFd >= 0 && ::fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            AddChange(out, FILE_ACTION_MODIFIED, name);
    }

    void Reparent(int wd, int parent, const std::string& name)
    {
        Detach(wd);
        const auto folder = folders_.find(wd);
        const auto newParent = folders_.find(parent);
        if (folder == folders_.end() || newParent == folders_.end())
            return;
        folder->second.parent = parent;
        folder->second.name = name;
        newParent->second.children[name] = wd;
    }

    // Ends the watches of the folder and of every folder below it.
    void RemoveTree(int top)
    {
        Detach(top);
        std::vector<int> stack{top};
        while (!stack.empty()) {
            const int wd = stack.back();
            stack.pop_back();
            const auto found = folders_.find(wd);
            if (found == folders_.end())
                continue;
            for (const auto& [name, child] : found->second.children)
                stack.push_back(child);
            ::inotify_rm_watch(fd_.Get(), wd);
            Uncache(wd);
            movedAway_.erase(wd);
            folders_.erase(found);
        }
    }

    // A move whose second half did not follow left the tree.
    void ReleaseMovedFrom(Changes& out)
    {
        if (!movedFrom_)
            return;
        if (Reports(movedFrom_->folder))
            AddChange(out, FILE_ACTION_REMOVED, movedFrom_->relative);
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
            RemoveTree(event.wd);
            return false;
        }
        if (event.len == 0 || event.name[0] == '\0') {
            // The folder itself moved: out of the tree when no second half renamed it.
            if ((mask & IN_MOVE_SELF) && event.wd != rootWd_ && movedAway_.erase(event.wd) > 0)
                RemoveTree(event.wd);
            return false;
        }
        const auto folder = RelativeName(event.wd);
        if (!folder)
            return false;
        const std::string entry = event.name;
        const std::string name = folder->empty() ? entry : *folder + "/" + entry;
        const bool isFolder = mask & IN_ISDIR;
        const bool reports = Reports(isFolder);
        if (mask & IN_CREATE) {
            if (reports)
                AddChange(out, FILE_ACTION_ADDED, name);
            if (isFolder && config_.subtree)
                WatchArrivedTree(event.wd, entry, false, out);
        }
        if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) && (config_.filter & WriteBits))
            AddChange(out, FILE_ACTION_MODIFIED, name);
        if ((mask & IN_ATTRIB) && (config_.filter & AttributeBits))
            AddChange(out, FILE_ACTION_MODIFIED, name);
        if (mask & IN_MOVED_FROM) {
            int watch = -1;
            if (isFolder && config_.subtree) {
                const auto child = found->second.children.find(entry);
                if (child != found->second.children.end()) {
                    watch = child->second;
                    movedAway_.insert(watch);
                }
            }
            movedFrom_ = MovedFrom{event.cookie, event.wd, entry, name, isFolder, watch};
        }
        if (mask & IN_MOVED_TO) {
            if (movedFrom_ && movedFrom_->cookie == event.cookie) {
                if (reports) {
                    AddChange(out, FILE_ACTION_RENAMED_OLD_NAME, movedFrom_->relative);
                    AddChange(out, FILE_ACTION_RENAMED_NEW_NAME, name);
                }
                if (!isFolder) {
                    ReportArrivedFile(event.wd, entry, name, out);
                } else if (movedFrom_->watch >= 0) {
                    movedAway_.erase(movedFrom_->watch);
                    Reparent(movedFrom_->watch, event.wd, entry);
                }
                movedFrom_.reset();
            } else {
                // Moved in from outside. Its content is reported too: what was written in it
                // before it came, or between the move and its watch, would go unseen otherwise.
                if (reports)
                    AddChange(out, FILE_ACTION_ADDED, name);
                if (!isFolder)
                    ReportArrivedFile(event.wd, entry, name, out);
                else if (config_.subtree)
                    WatchArrivedTree(event.wd, entry, true, out);
            }
        }
        if ((mask & IN_DELETE) && reports)
            AddChange(out, FILE_ACTION_REMOVED, name);
        return false;
    }

    UniqueFd fd_;
    int rootFd_; // the directory handle's descriptor, which outlives the backend
    dev_t device_ = 0;
    WatchConfig config_;
    const WatchSignals& signals_;
    int rootWd_ = -1;
    std::unordered_map<int, Folder> folders_;
    std::unordered_set<int> movedAway_; // folders moved whose second half is not seen yet
    std::optional<MovedFrom> movedFrom_;
    std::vector<CachedFolder> cached_;
    std::uint64_t uses_ = 0;
    PendingWalks pending_;
    std::error_code addError_;
    bool limitReached_ = false;
    bool incompleteToSay_ = false;
};

} // namespace

std::unique_ptr<Backend> CreateInotifyBackend(int rootFd, WatchConfig config, const WatchSignals& signals,
                                              std::error_code& error)
{
    return InotifyBackend::Create(rootFd, config, signals, error);
}

} // namespace win::detail
