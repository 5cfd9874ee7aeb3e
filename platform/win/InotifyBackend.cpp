// Recursive inotify: a watch on the watched folder and, with a subtree, on every folder below
// it on the same file system, added as folders appear; moves are paired by their cookie.

#include "platform/win/InotifyBackend.h"

#include <dirent.h>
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
namespace {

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

} // namespace

std::unique_ptr<Backend> CreateInotifyBackend(const std::string& root, dev_t device, WatchConfig config,
                                              const std::atomic<bool>& stop, std::error_code& error)
{
    return InotifyBackend::Create(root, device, config, stop, error);
}

} // namespace win::detail
