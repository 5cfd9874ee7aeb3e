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

#include "platform/win/ArrivalWalks.h"
#include "platform/win/CatchUpWalk.h"
#include "platform/win/FolderWalk.h"
#include "platform/win/NewNames.h"

#include <algorithm>
#include <cerrno>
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
        backend->rootWd_ = backend->AddWatch(rootFd, -1, "", st);
        if (backend->rootWd_ < 0) {
            error = backend->addError_;
            return nullptr;
        }
        if (config.subtree)
            backend->WatchTree();
        return backend;
    }

    int Descriptor() const override { return fd_.Get(); }
    void RoomForWalks(std::size_t room) override { pending_.GiveRoom(room); }

    bool Drain(Changes& out) override
    {
        alignas(inotify_event) char buffer[64 * 1024];
        const bool emptied = ReadReady(fd_.Get(), buffer, sizeof buffer, [&](const char* bytes, std::size_t n) {
            for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(bytes + at);
                eventsRead.fetch_add(1, std::memory_order_relaxed);
                Handle(*event, out);
                at += sizeof(inotify_event) + event->len;
            }
        });
        SayIncomplete(out);
        return emptied;
    }

    bool HoldsBack() const override { return movedFrom_.has_value(); }
    void Release(Changes& out) override { ReleaseMovedFrom(out); }

    bool WorkPending() const override { return !pending_.Empty(); }
    void ContinueWork(Changes& out) override
    {
        pending_.Continue(out, SetupStepFolders);
        SayIncomplete(out);
    }

    // The walk after lost events also watches the folders made meanwhile, each before it is
    // listed, so that nothing written in it goes unseen.
    void Recover(std::int64_t sinceNs) override
    {
        if (config_.subtree || (config_.filter & (WriteBits | AttributeBits)))
            recovery_.Ask(sinceNs);
    }
    bool Recovering() const override { return recovery_.Active(); }
    void ContinueRecovery(Changes& out, std::size_t room) override
    {
        recovery_.Continue(out, room, SetupStepFolders);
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

    // Adds watches for the folders of a walk and, as it was asked, reports their entries:
    // those of a folder that came (made, or moved in), the regular files changed since a
    // moment (the set-up's catch-up, or since sinceNs), or what the way back after a loss
    // finds since sinceNs (CatchUpWalk.h).
    class Visitor final : public ReportingVisitor {
    public:
        enum class Reporting { Arrived, MovedIn, CatchUp, ChangedSince, AfterLoss };
        Visitor(InotifyBackend& backend, Reporting reporting, std::int64_t sinceNs = 0)
            : backend_(backend), reporting_(reporting), sinceNs_(sinceNs)
        {
            stop = &backend.signals_.stop;
        }

        long Enter(int fd, long parentToken, std::string_view name, const std::string&, const struct stat& st,
                   bool& whole) override
        {
            if (!backend_.config_.subtree)
                return -1;
            if (reporting_ == Reporting::AfterLoss && WalkedWholeSince(st, sinceNs_))
                whole = true;
            return backend_.AddWatch(fd, static_cast<int>(parentToken), name, st);
        }
        void Refused(long, std::string_view) override { backend_.SayUnreadable(); }
        bool WantsEntries(long) const override
        {
            if (out == nullptr)
                return false;
            return reporting_ != Reporting::CatchUp || CatchingUp();
        }
        void Visit(long, const std::string& relative, const struct stat& st, bool whole) override
        {
            if (out == nullptr)
                return;
            if (reporting_ == Reporting::Arrived || reporting_ == Reporting::MovedIn) {
                const std::size_t first = out->size();
                ReportArrivedEntry(*out, backend_.config_.filter, relative, st, reporting_ == Reporting::MovedIn);
                Charge(first);
                return;
            }
            if (!(backend_.config_.filter & (WriteBits | AttributeBits)))
                return;
            const bool found = reporting_ == Reporting::AfterLoss
                                   ? FoundSince(st, sinceNs_, whole)
                                   : ChangedSince(st, reporting_ == Reporting::CatchUp
                                                          ? backend_.signals_.catchUpSinceNs.load()
                                                          : sinceNs_);
            if (found)
                Report(FILE_ACTION_MODIFIED, relative);
        }

    private:
        // The start's read has returned, so this folder's watch came after it.
        bool CatchingUp() const
        {
            const std::int64_t after = backend_.signals_.catchUpAfterNs.load();
            return after != 0 && ClockNs(CLOCK_MONOTONIC) >= after;
        }

        InotifyBackend& backend_;
        Reporting reporting_;
        std::int64_t sinceNs_;
    };

    InotifyBackend(UniqueFd fd, int rootFd, WatchConfig config, const WatchSignals& signals)
        : fd_(std::move(fd)), rootFd_(rootFd), config_(config), signals_(signals),
          recovery_([this](std::int64_t since) { return WalkTree(Visitor::Reporting::AfterLoss, since); }, signals)
    {
    }

    std::uint32_t Mask() const
    {
        // The watch is added through /proc/self/fd/N, a link that must be followed to the
        // folder; the folder itself was opened without following links. Entries no longer in
        // the folder are not left out (IN_EXCL_UNLINK): an O_TMPFILE file is written through
        // such an entry also after it was linked to a name.
        std::uint32_t mask = IN_ONLYDIR;
        if (config_.filter & NameBits)
            mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        if (config_.filter & WriteBits)
            mask |= IN_MODIFY | IN_CLOSE_WRITE;
        if (config_.filter & AttributeBits)
            mask |= IN_ATTRIB;
        // A file renamed or moved into the folder, or linked there, has new content at its name.
        if (config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE)
            mask |= IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE;
        // To follow the tree as folders come, go and move, and as they may be read.
        if (config_.subtree)
            mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ATTRIB;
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
        if (unreadableToSay_) {
            unreadableToSay_ = false;
            out.push_back(Change{FolderUnreadable, {}});
        }
    }

    // A folder cannot be read, so it cannot be watched: said once for the watch.
    void SayUnreadable()
    {
        if (!unreadableSaid_)
            unreadableSaid_ = unreadableToSay_ = true;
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

    // Watches the tree below the watched folder at the start, with the writes of the
    // set-up's time caught up.
    void WatchTree()
    {
        if (auto walk = WalkTree(Visitor::Reporting::CatchUp, 0))
            pending_.Keep(std::move(*walk));
    }

    // A walk of the whole tree that watches its folders as it goes, reporting as asked.
    std::optional<VisitedWalk> WalkTree(Visitor::Reporting reporting, std::int64_t sinceNs)
    {
        UniqueFd root(::openat(rootFd_, ".", FolderFlags));
        struct stat st {};
        if (!root.Valid() || ::fstat(root.Get(), &st) != 0)
            return std::nullopt;
        auto visitor = std::make_unique<Visitor>(*this, reporting, sinceNs);
        FolderWalk walk(std::move(root), rootWd_, std::string(), st, *visitor);
        return VisitedWalk{std::move(visitor), std::move(walk)};
    }

    // Watches the folder entry of the folder parent, which came with everything in it, and
    // reports what it holds: it may have been written before its watch existed.
    void WatchArrivedTree(int parent, const std::string& entry, bool movedIn, Changes& out)
    {
        WatchFolderOf(parent, entry, movedIn ? Visitor::Reporting::MovedIn : Visitor::Reporting::Arrived, out);
    }

    // Watches the folder entry of the folder parent and what is below it, reporting as asked.
    void WatchFolderOf(int parent, const std::string& entry, Visitor::Reporting reporting, Changes& out)
    {
        const int parentFd = FolderFd(parent);
        const auto parentName = RelativeName(parent);
        if (parentFd < 0 || !parentName)
            return;
        auto visitor = std::make_unique<Visitor>(*this, reporting, signals_.catchUpSinceNs.load());
        FolderWalk walk(parentFd, entry, parent, *parentName, *visitor);
        pending_.Start(VisitedWalk{std::move(visitor), std::move(walk)}, out, ArrivedTreeFolders);
    }

    // A regular file created with content already (a link) is modified; its name is kept for
    // the writes of an O_TMPFILE file that come under its unnamed name.
    void Created(int parent, const std::string& entry, const std::string& name, Changes& out)
    {
        if (!(config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE))
            return;
        const int parentFd = FolderFd(parent);
        struct stat st {};
        if (parentFd < 0 || ::fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        ReportCreatedFile(out, config_.filter, name, st);
        newNames_.Named(st.st_ino, name);
    }

    // A write or an attribute change of the entry modifies its name, or the name an O_TMPFILE
    // file was linked to.
    void Changed(int parent, const std::string& entry, const std::string& name, Changes& out)
    {
        newNames_.ReportChange(out, NewNames::UnnamedForm(entry) ? FolderFd(parent) : -1, entry, name);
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

    void Handle(const inotify_event& event, Changes& out)
    {
        const std::uint32_t mask = event.mask;
        if (movedFrom_ && !((mask & IN_MOVED_TO) && event.cookie == movedFrom_->cookie))
            ReleaseMovedFrom(out);
        if (mask & IN_Q_OVERFLOW) {
            AddLost(out);
            return;
        }
        const auto found = folders_.find(event.wd);
        if (found == folders_.end())
            return;
        if (mask & IN_IGNORED) {
            RemoveTree(event.wd);
            return;
        }
        if (event.len == 0 || event.name[0] == '\0') {
            // The folder itself moved: out of the tree when no second half renamed it.
            if ((mask & IN_MOVE_SELF) && event.wd != rootWd_ && movedAway_.erase(event.wd) > 0)
                RemoveTree(event.wd);
            return;
        }
        const auto folder = RelativeName(event.wd);
        if (!folder)
            return;
        const std::string entry = event.name;
        const std::string name = folder->empty() ? entry : *folder + "/" + entry;
        const bool isFolder = mask & IN_ISDIR;
        const bool reports = Reports(isFolder);
        if (mask & IN_CREATE) {
            if (reports)
                AddChange(out, FILE_ACTION_ADDED, name);
            if (isFolder && config_.subtree)
                WatchArrivedTree(event.wd, entry, false, out);
            else if (!isFolder)
                Created(event.wd, entry, name, out);
        }
        if (((mask & (IN_MODIFY | IN_CLOSE_WRITE)) && (config_.filter & WriteBits)) ||
            ((mask & IN_ATTRIB) && (config_.filter & AttributeBits)))
            Changed(event.wd, entry, name, out);
        // A folder that could not be read may be readable now: it is watched, and what
        // changed in it since the watch began is reported.
        if ((mask & IN_ATTRIB) && isFolder && config_.subtree && found->second.children.count(entry) == 0)
            WatchFolderOf(event.wd, entry, Visitor::Reporting::ChangedSince, out);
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
                } else {
                    const int watch = movedFrom_->watch;
                    if (watch >= 0) {
                        movedAway_.erase(watch);
                        Reparent(watch, event.wd, entry);
                    }
                    // A walk that had yet to enter the folder, or was inside it, lost it:
                    // it is walked at its new place.
                    if (config_.subtree && (watch < 0 || pending_.Holds(watch)))
                        WatchArrivedTree(event.wd, entry, true, out);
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
    }

    UniqueFd fd_;
    int rootFd_; // the directory handle's descriptor, which outlives the backend
    WatchConfig config_;
    const WatchSignals& signals_;
    int rootWd_ = -1;
    std::unordered_map<int, Folder> folders_;
    std::unordered_set<int> movedAway_; // folders moved whose second half is not seen yet
    std::optional<MovedFrom> movedFrom_;
    std::vector<CachedFolder> cached_;
    std::uint64_t uses_ = 0;
    ArrivalWalks pending_;
    CatchUpWalk recovery_;
    NewNames newNames_;
    std::error_code addError_;
    bool limitReached_ = false;
    bool incompleteToSay_ = false;
    bool unreadableSaid_ = false;
    bool unreadableToSay_ = false;
};

} // namespace

std::unique_ptr<Backend> CreateInotifyBackend(int rootFd, WatchConfig config, const WatchSignals& signals,
                                              std::error_code& error)
{
    return InotifyBackend::Create(rootFd, config, signals, error);
}

} // namespace win::detail
