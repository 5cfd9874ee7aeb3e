// fanotify: one mark for the whole file system (or mount) of the watched folder; every event
// names its entry by the handle of its folder and its name there, resolved to a name below the
// watched folder; events outside the watched tree are dropped.
//
// With the mark on a whole file system, every write anywhere on it wakes the watch, so the
// events of folders outside the tree are dropped cheaply: each folder's place is remembered by
// its handle (inside, with its name, or outside), and a folder found outside gets an ignore
// mark, after which the kernel no longer queues its events (renames excepted). Folder renames
// keep this true: one that touches the tree forgets the names inside, one that brings a folder
// in forgets every folder outside and its marks, and one outside the tree only makes the
// watched folder's own path be read again (it may have been one of the folders above it).

#include "platform/win/FanotifyBackend.h"

#include "platform/win/ArrivalWalks.h"
#include "platform/win/CatchUpWalk.h"
#include "platform/win/FolderWalk.h"
#include "platform/win/NewNames.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace win::detail {
namespace {

// Folders of a tree moved in that are walked at once; the rest follows between reads of
// events, this many at a time.
constexpr std::size_t ArrivedTreeFolders = 512;
// Folders whose place is remembered, each way; when more come, those remembered are forgotten.
constexpr std::size_t RememberedFolders = 16384;
// Ignore marks set at most (each holds a folder in the kernel's memory); beyond, all go.
constexpr std::size_t MaxIgnoreMarks = 4096;
// Levels a climb to the watched folder goes up at most.
constexpr std::size_t MaxClimb = std::size_t{1} << 16;

bool IsDeletedPath(const std::string& path)
{
    constexpr std::string_view deleted = " (deleted)";
    return path.size() >= deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0;
}

// Reports what the way back after a loss finds since a moment (CatchUpWalk.h): the walk that
// makes up for lost events.
class ChangedSinceVisitor final : public ReportingVisitor {
public:
    ChangedSinceVisitor(WatchConfig config, std::int64_t sinceNs) : config_(config), sinceNs_(sinceNs) {}
    long Enter(int, long, std::string_view, const std::string&, const struct stat& st, bool& whole) override
    {
        if (WalkedWholeSince(st, sinceNs_))
            whole = true;
        return config_.subtree ? 0 : -1;
    }
    bool WantsEntries(long) const override { return out != nullptr; }
    void Visit(long, const std::string& relative, const struct stat& st, bool whole) override
    {
        if (out != nullptr && FoundSince(st, sinceNs_, whole))
            Report(FILE_ACTION_MODIFIED, relative);
    }

private:
    WatchConfig config_;
    std::int64_t sinceNs_;
};

// Reports every entry of a folder that was moved in.
class ArrivalVisitor final : public ReportingVisitor {
public:
    explicit ArrivalVisitor(std::uint32_t filter) : filter_(filter) {}
    long Enter(int, long, std::string_view, const std::string&, const struct stat&, bool&) override { return 0; }
    bool WantsEntries(long) const override { return out != nullptr; }
    void Visit(long, const std::string& relative, const struct stat& st, bool) override
    {
        if (out == nullptr)
            return;
        const std::size_t first = out->size();
        ReportArrivedEntry(*out, filter_, relative, st, true);
        Charge(first);
    }

private:
    std::uint32_t filter_;
};

// fanotify: one mark for the whole file system (or mount) of the watched folder; every event
// carries the handle of its folder and the entry's name, and events outside the watched tree
// are dropped.
class FanotifyBackend final : public Backend {
public:
    static std::unique_ptr<Backend> Create(int rootFd, WatchConfig config, const WatchSignals& signals,
                                           std::error_code& error, std::string& step)
    {
        // The kernel keeps every event: the layer's queue is the one bound of their memory.
        UniqueFd fd(::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE | FAN_NONBLOCK |
                                        FAN_CLOEXEC,
                                    O_RDONLY | O_CLOEXEC | O_LARGEFILE));
        if (!fd.Valid()) {
            error = LastErrno();
            step = "fanotify_init";
            return nullptr;
        }
        std::unique_ptr<FanotifyBackend> backend(new FanotifyBackend(std::move(fd), rootFd, config, signals));
        if (!backend->ReadRoot(error, step) || !backend->Mark(error, step))
            return nullptr;
        return backend;
    }

    int Descriptor() const override { return fd_.Get(); }

    bool Drain(Changes& out) override
    {
        alignas(fanotify_event_metadata) char buffer[64 * 1024];
        return ReadReady(fd_.Get(), buffer, sizeof buffer, [&](const char* bytes, std::size_t n) {
            // Events are only 4-byte aligned in the buffer, so each header is copied out.
            std::size_t at = 0;
            while (at + sizeof(fanotify_event_metadata) <= n) {
                fanotify_event_metadata meta;
                std::memcpy(&meta, bytes + at, sizeof meta);
                if (meta.event_len < FAN_EVENT_METADATA_LEN || at + meta.event_len > n)
                    break;
                if (meta.fd >= 0)
                    ::close(meta.fd);
                eventsRead.fetch_add(1, std::memory_order_relaxed);
                if (meta.vers == FANOTIFY_METADATA_VERSION)
                    Handle(meta, bytes + at, out);
                at += meta.event_len;
            }
        });
    }

    bool WorkPending() const override { return !pending_.Empty(); }
    void RoomForWalks(std::size_t room) override { pending_.GiveRoom(room); }
    void ContinueWork(Changes& out) override { pending_.Continue(out, ArrivedTreeFolders); }

    void Recover(std::int64_t sinceNs) override
    {
        // Only a modification can be made up for.
        if (config_.filter & (WriteBits | AttributeBits))
            recovery_.Ask(sinceNs);
    }
    bool Recovering() const override { return recovery_.Active(); }
    void ContinueRecovery(Changes& out, std::size_t room) override
    {
        recovery_.Continue(out, room, ArrivedTreeFolders);
    }

private:
    // One entry as an event names it: its folder's handle and its name in that folder.
    struct EntryInfo {
        const fanotify_event_info_fid* fid = nullptr;
        std::string_view name;
    };

    FanotifyBackend(UniqueFd fd, int rootFd, WatchConfig config, const WatchSignals& signals)
        : fd_(std::move(fd)), rootFd_(rootFd), config_(config), signals_(signals),
          recovery_([this](std::int64_t since) { return WalkChangedSince(since); }, signals)
    {
    }

    std::optional<VisitedWalk> WalkChangedSince(std::int64_t sinceNs) const
    {
        UniqueFd root(::openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!root.Valid() || ::fstat(root.Get(), &st) != 0)
            return std::nullopt;
        auto visitor = std::make_unique<ChangedSinceVisitor>(config_, sinceNs);
        visitor->stop = &signals_.stop;
        FolderWalk walk(std::move(root), 0, std::string(), st, *visitor);
        return VisitedWalk{std::move(visitor), std::move(walk)};
    }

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
        struct stat st {};
        if (::fstat(rootFd_, &st) != 0) {
            error = LastErrno();
            step = "fstat";
            return false;
        }
        rootDevice_ = st.st_dev;
        rootInode_ = st.st_ino;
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
        // A link gives a name content without a write.
        if (config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE)
            events |= FAN_CREATE;
        if (config_.filter & WriteBits)
            events |= FAN_MODIFY | FAN_CLOSE_WRITE;
        if (config_.filter & AttributeBits)
            events |= FAN_ATTRIB;
        // Renames are always asked for: a folder renamed anywhere makes the resolved names
        // of folders below it stale. FAN_RENAME (both names in one event) is newer than
        // FAN_MOVED_FROM/FAN_MOVED_TO.
        events_ = events;
        const unsigned int flags = FAN_MARK_ADD | FAN_MARK_FILESYSTEM;
        if (::fanotify_mark(fd_.Get(), flags, events | FAN_ONDIR | FAN_RENAME, rootFd_, nullptr) == 0)
            return true;
        const int renameErrno = errno;
        if (::fanotify_mark(fd_.Get(), flags, events | FAN_ONDIR | FAN_MOVE, rootFd_, nullptr) == 0)
            return true;
        // A mount mark cannot carry name events; without them no rename is seen either, so
        // every folder handle is resolved afresh. Renames are content under a last-write
        // mask, so such a watch cannot serve one.
        if (!(config_.filter & (NameBits | FILE_NOTIFY_CHANGE_LAST_WRITE)) &&
            ::fanotify_mark(fd_.Get(), FAN_MARK_ADD | FAN_MARK_MOUNT, events | FAN_ONDIR, rootFd_, nullptr) == 0) {
            cacheFolders_ = false;
            return true;
        }
        error = Errno(renameErrno);
        step = "fanotify_mark";
        return false;
    }

    // The folder a handle stands for, opened with flags; invalid when it is gone.
    UniqueFd OpenFolder(const fanotify_event_info_fid& fid, int flags) const
    {
        const auto* handle = reinterpret_cast<const file_handle*>(fid.handle);
        if (handle->handle_bytes > MAX_HANDLE_SZ)
            return UniqueFd();
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        std::memcpy(storage, handle, sizeof(file_handle) + handle->handle_bytes);
        return UniqueFd(::open_by_handle_at(rootFd_, reinterpret_cast<file_handle*>(storage), flags | O_CLOEXEC));
    }

    // Where a folder lies: inside the watched tree (with its name there), outside it, or
    // unknown (gone, or its path cannot be read), which is not remembered.
    struct Place {
        enum Kind { Inside, Outside, Unknown } kind = Unknown;
        std::string relative;
    };

    Place PlaceOf(int folderFd)
    {
        const auto path = DescriptorPath(folderFd);
        if (!path && errno == ENAMETOOLONG)
            return Climb(folderFd);
        if (!path || IsDeletedPath(*path))
            return {};
        if (auto relative = RelativeTo(rootPath_, *path))
            return {Place::Inside, std::move(*relative)};
        // Outside by its path, unless the watched folder was moved meanwhile and the rename has
        // not been seen yet: its path, read again after the folder's, tells.
        std::error_code ignored;
        std::string step;
        if (!RefreshRootPath(ignored, step))
            return {};
        const auto again = DescriptorPath(folderFd);
        if (!again || *again != *path)
            return {};
        if (auto relative = RelativeTo(rootPath_, *again))
            return {Place::Inside, std::move(*relative)};
        return {Place::Outside, {}};
    }

    // The handle of an open folder as the events give it.
    static std::optional<std::string> KeyOf(int fd)
    {
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(storage);
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0)
            return std::nullopt;
        return HandleKey(*handle);
    }

    // The name of the folder inode in the open folder parentFd, found in its listing.
    static std::optional<std::string> NameIn(int parentFd, ino_t inode)
    {
        const Listing listing = ListFolder(parentFd);
        if (!listing)
            return std::nullopt;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (entry->d_ino != inode || name == "." || name == "..")
                continue;
            struct stat st {};
            if (::fstatat(parentFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode &&
                S_ISDIR(st.st_mode))
                return std::string(name);
        }
        return std::nullopt;
    }

    // The place of a folder whose path is longer than the system gives: found by climbing its
    // ".." to the watched folder (inside, with the names met on the way) or to the top of the
    // file system (outside). A folder remembered on the way ends the climb, and the folders
    // climbed through are remembered, so a deep tree is climbed once.
    Place Climb(int folderFd)
    {
        struct Level {
            std::optional<std::string> key;
            std::string name; // in the level above
        };
        std::vector<Level> levels; // the folder first
        UniqueFd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        struct stat st {};
        if (!current.Valid() || ::fstat(current.Get(), &st) != 0)
            return {};
        std::optional<std::string> top; // the relative name where the climb ended inside
        for (std::size_t depth = 0; depth < MaxClimb && !top; ++depth) {
            if (st.st_dev == rootDevice_ && st.st_ino == rootInode_) {
                top = std::string();
                break;
            }
            const auto key = KeyOf(current.Get());
            if (depth > 0 && key && cacheFolders_) {
                if (const auto inside = inside_.find(*key); inside != inside_.end()) {
                    top = inside->second;
                    break;
                }
                if (outside_.count(*key) != 0)
                    return {Place::Outside, {}};
            }
            UniqueFd parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat up {};
            if (!parent.Valid() || ::fstat(parent.Get(), &up) != 0)
                return {};
            if (up.st_dev != st.st_dev || up.st_ino == st.st_ino)
                return {Place::Outside, {}};
            auto name = NameIn(parent.Get(), st.st_ino);
            if (!name)
                return {};
            levels.push_back(Level{key, std::move(*name)});
            current = std::move(parent);
            st = up;
        }
        if (!top)
            return {};
        std::string relative = std::move(*top);
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            relative = JoinRelative(relative, level->name);
            if (level->key && cacheFolders_ && std::next(level) != levels.rend()) {
                if (inside_.size() >= RememberedFolders)
                    inside_.clear();
                inside_.emplace(*level->key, relative);
            }
        }
        return {Place::Inside, std::move(relative)};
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
            const auto inside = inside_.find(key);
            if (inside != inside_.end())
                return inside->second;
            if (outside_.count(key) != 0)
                return std::nullopt;
        }
        const UniqueFd folder = OpenFolder(fid, O_RDONLY | O_DIRECTORY);
        if (!folder.Valid())
            return std::nullopt;
        Place place = PlaceOf(folder.Get());
        if (place.kind == Place::Inside && cacheFolders_) {
            if (inside_.size() >= RememberedFolders)
                inside_.clear();
            inside_.emplace(key, place.relative);
        } else if (place.kind == Place::Outside && cacheFolders_) {
            if (outside_.size() >= RememberedFolders)
                ForgetOutside();
            outside_.insert(key);
            IgnoreEventsOf(folder.Get());
        }
        if (place.kind != Place::Inside)
            return std::nullopt;
        return std::move(place.relative);
    }

    // Asks the kernel to drop the events of a folder outside the tree and of its entries,
    // all but renames, which say when a folder comes into the tree.
    void IgnoreEventsOf(int folderFd)
    {
        if (!ignoreMarks_)
            return;
        if (ignoreMarksSet_ >= MaxIgnoreMarks)
            ForgetOutside();
        const std::uint64_t mask = events_ | FAN_EVENT_ON_CHILD | FAN_ONDIR;
        if (::fanotify_mark(fd_.Get(), FAN_MARK_ADD | FAN_MARK_IGNORE | FAN_MARK_IGNORED_SURV_MODIFY, mask, folderFd,
                            nullptr) == 0) {
            ++ignoreMarksSet_;
        } else if (errno == EINVAL) {
            // A kernel older than FAN_MARK_IGNORE (6.0): the folders are still remembered.
            ignoreMarks_ = false;
        }
    }

    void ForgetOutside()
    {
        outside_.clear();
        if (ignoreMarksSet_ > 0) {
            // Takes every folder's mark; the file system's own mark stays.
            ::fanotify_mark(fd_.Get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
            ignoreMarksSet_ = 0;
        }
    }

    // A folder was renamed or moved from a folder (inside the tree or not) to another.
    void FolderRenamed(bool fromInside, bool toInside)
    {
        if (fromInside || toInside)
            inside_.clear();
        if (!fromInside && toInside)
            ForgetOutside();
        if (!fromInside && !toInside) {
            std::error_code ignored;
            std::string step;
            RefreshRootPath(ignored, step);
        }
    }

    bool InTree(const EntryInfo& info)
    {
        return info.fid != nullptr && ResolveFolder(*info.fid).has_value();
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

    // Reports what a rename or move brought to the name: a regular file has new content
    // there, and a folder moved in brings every entry below it.
    void ReportArrived(const EntryInfo& info, const std::string& name, bool isFolder, bool movedIn, Changes& out)
    {
        if (isFolder && !(movedIn && config_.subtree))
            return;
        if (!isFolder && !(config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE))
            return;
        const UniqueFd parent = OpenFolder(*info.fid, O_RDONLY | O_DIRECTORY);
        if (!parent.Valid())
            return;
        const std::string entry(info.name);
        if (!isFolder) {
            struct stat st {};
            if (::fstatat(parent.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                AddChange(out, FILE_ACTION_MODIFIED, name);
            return;
        }
        auto visitor = std::make_unique<ArrivalVisitor>(config_.filter);
        visitor->stop = &signals_.stop;
        FolderWalk walk(parent.Get(), entry, 0, ParentOf(name), *visitor);
        pending_.Start(VisitedWalk{std::move(visitor), std::move(walk)}, out, ArrivedTreeFolders);
    }

    // A regular file created with content already (a link) is modified; its name is kept for
    // the writes of an O_TMPFILE file that come under its unnamed name.
    void Created(const EntryInfo& info, const std::string& name, Changes& out)
    {
        if (!(config_.filter & FILE_NOTIFY_CHANGE_LAST_WRITE))
            return;
        const UniqueFd parent = OpenFolder(*info.fid, O_RDONLY | O_DIRECTORY);
        const std::string entry(info.name);
        struct stat st {};
        if (!parent.Valid() || ::fstatat(parent.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return;
        ReportCreatedFile(out, config_.filter, name, st);
        newNames_.Named(st.st_ino, name);
    }

    // A write or an attribute change of the entry modifies its name, or the name an O_TMPFILE
    // file was linked to.
    void Changed(const EntryInfo& info, const std::string& name, Changes& out)
    {
        const UniqueFd parent =
            NewNames::UnnamedForm(info.name) ? OpenFolder(*info.fid, O_RDONLY | O_DIRECTORY) : UniqueFd();
        newNames_.ReportChange(out, parent.Get(), info.name, name);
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

        if (mask & FAN_CREATE) {
            const auto created = Entry(entry);
            if (reports)
                report(FILE_ACTION_ADDED, created);
            if (created && !isFolder)
                Created(entry, *created, out);
        }
        if (((mask & (FAN_MODIFY | FAN_CLOSE_WRITE)) && (config_.filter & WriteBits)) ||
            ((mask & FAN_ATTRIB) && (config_.filter & AttributeBits))) {
            if (const auto written = Entry(entry))
                Changed(entry, *written, out);
        }
        if (isFolder && (mask & FAN_MOVE)) {
            // Without both names in one event nothing tells where the folder came from.
            inside_.clear();
            ForgetOutside();
            std::error_code ignored;
            std::string step;
            RefreshRootPath(ignored, step);
        }
        if ((mask & FAN_MOVED_FROM) && reports)
            report(FILE_ACTION_RENAMED_OLD_NAME, Entry(entry));
        if (mask & FAN_MOVED_TO) {
            const auto to = Entry(entry);
            if (reports)
                report(FILE_ACTION_RENAMED_NEW_NAME, to);
            // Without the old name in the same event, a folder is taken as moved in.
            if (to)
                ReportArrived(entry, *to, isFolder, true, out);
        }
        if (mask & FAN_RENAME) {
            const auto from = Entry(oldEntry);
            const auto to = Entry(newEntry);
            // Before a folder that came is walked, so that no mark hides what happens in it.
            if (isFolder)
                FolderRenamed(InTree(oldEntry), InTree(newEntry));
            if (reports) {
                if (from && to) {
                    report(FILE_ACTION_RENAMED_OLD_NAME, from);
                    report(FILE_ACTION_RENAMED_NEW_NAME, to);
                } else if (from) {
                    report(FILE_ACTION_REMOVED, from);
                } else if (to) {
                    report(FILE_ACTION_ADDED, to);
                }
            }
            // A folder renamed within the tree while a walk of a tree that came goes on may
            // be one the walk had yet to enter, or was inside: it is walked at its new place.
            if (to)
                ReportArrived(newEntry, *to, isFolder, !from || (isFolder && !pending_.Empty()), out);
        }
        if ((mask & FAN_DELETE) && reports)
            report(FILE_ACTION_REMOVED, Entry(entry));

    }

    UniqueFd fd_;
    int rootFd_; // the directory handle's descriptor, which outlives the backend
    WatchConfig config_;
    const WatchSignals& signals_;
    __kernel_fsid_t fsid_{};
    dev_t rootDevice_ = 0;
    ino_t rootInode_ = 0;
    std::string rootKey_;
    std::string rootPath_;
    std::uint64_t events_ = 0; // those of the mark, renames aside
    bool cacheFolders_ = true;
    std::unordered_map<std::string, std::string> inside_; // folder handle -> relative name
    std::unordered_set<std::string> outside_;             // folder handles outside the tree
    bool ignoreMarks_ = true;
    std::size_t ignoreMarksSet_ = 0;
    ArrivalWalks pending_;
    CatchUpWalk recovery_;
    NewNames newNames_;
};

} // namespace

std::unique_ptr<Backend> CreateFanotifyBackend(int rootFd, WatchConfig config, const WatchSignals& signals,
                                               std::error_code& error, std::string& step)
{
    return FanotifyBackend::Create(rootFd, config, signals, error, step);
}

} // namespace win::detail
