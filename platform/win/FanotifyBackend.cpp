// fanotify: one mark for the whole file system (or mount) of the watched folder; every event
// names its entry by the handle of its folder and its name there, resolved to a name below the
// watched folder; events outside the watched tree are dropped.

#include "platform/win/FanotifyBackend.h"

#include "platform/win/FolderWalk.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unordered_map>

namespace win::detail {
namespace {

// Event bytes taken per drain, so that the queue of changes is fed while events pour in.
constexpr std::size_t DrainBytes = 1 << 20;

// Reports every entry of a folder that was moved in.
class ArrivalVisitor final : public ReportingVisitor {
public:
    explicit ArrivalVisitor(std::uint32_t filter) : filter_(filter) {}
    long Enter(int, long, std::string_view, const std::string&, const struct stat&) override { return 0; }
    bool WantsEntries(long) const override { return out != nullptr; }
    void Visit(long, const std::string& relative, const struct stat& st) override
    {
        if (out != nullptr)
            ReportArrivedEntry(*out, filter_, relative, st, true);
    }

private:
    std::uint32_t filter_;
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
        std::size_t taken = 0;
        while (taken < DrainBytes) {
            const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            taken += static_cast<std::size_t>(n);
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
        struct stat st {};
        if (::fstat(rootFd_, &st) != 0) {
            error = LastErrno();
            step = "fstat";
            return false;
        }
        rootDevice_ = st.st_dev;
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
        {
            const UniqueFd folder = OpenFolder(fid, O_PATH);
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
        ArrivalVisitor visitor(config_.filter);
        visitor.out = &out;
        FolderWalk walk(parent.Get(), entry, 0, ParentOf(name), rootDevice_, visitor);
        walk.Step(SIZE_MAX);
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
            if (to)
                ReportArrived(newEntry, *to, isFolder, !from, out);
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
    dev_t rootDevice_ = 0;
    std::string rootKey_;
    std::string rootPath_;
    bool cacheFolders_ = true;
    std::unordered_map<std::string, std::optional<std::string>> folders_; // handle -> relative name
};

} // namespace

std::unique_ptr<Backend> CreateFanotifyBackend(int rootFd, WatchConfig config, std::error_code& error,
                                               std::string& step)
{
    return FanotifyBackend::Create(rootFd, config, error, step);
}

} // namespace win::detail
