// Open folders: opening below a drive root without links, the trail of a walk, bindings of
// Windows-form folder paths to open folders, and locating what a path names.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {
namespace detail {
namespace {

// Cleared once openat2 turns out to be missing (old kernels, sandboxes that filter it).
std::atomic<bool> openat2Usable{true};

// True only when fstat succeeds and reports a directory; a failed fstat counts as not a folder.
bool IsDirectory(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// One openat2 call for a relative path below from that fits the host's limit.
int OpenChunk(int from, const std::string& relative, std::error_code& error)
{
    // The open_how is zeroed first so that its mode and any field not set here stay zero, as
    // openat2 requires without O_CREAT.
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_NO_SYMLINKS fails the call when any part of the relative path is a link, not only
    // the last one as O_NOFOLLOW would.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, from, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    // The error is taken before anything else can change errno.
    error = LastError();
    return -1;
}

} // namespace

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::error_code LastError()
{
    return std::error_code(errno, std::generic_category());
}

// Opens the first count parts one at a time, each relative to the last and with O_NOFOLLOW, so no
// link is followed; any entry that does not turn out to be a directory ends the walk with
// not_a_directory.
int OpenFolderWithoutLinks(int root, const std::vector<std::string>& parts, std::size_t count,
                           std::error_code& error)
{
    // Starts from a duplicate so that root stays open for the caller and count 0 still yields a
    // separate descriptor; a failed duplicate skips the loop and is reported from errno.
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && folder.Valid(); ++i) {
        Descriptor next(::openat(folder.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() || !IsDirectory(next.Get())) {
            // An entry that opened but is not a directory gets not_a_directory; a failed open
            // keeps the errno it left.
            error = next.Valid() ? std::make_error_code(std::errc::not_a_directory) : LastError();
            return -1;
        }
        folder = std::move(next);
    }
    if (!folder.Valid()) {
        error = LastError();
        return -1;
    }
    // Release hands the descriptor to the caller, who must close it.
    return folder.Release();
}

// Opens the first count parts below from in as few openat2 calls as the path limit allows, each
// chunk from the folder the last one reached; without openat2 it falls back to the part-by-part
// walk.
int OpenBelow(int from, const std::vector<std::string>& parts, std::size_t count, std::error_code& error)
{
    // Count 0 takes the fallback, which returns a duplicate of from.
    if (count == 0 || !openat2Usable.load(std::memory_order_relaxed))
        return OpenFolderWithoutLinks(from, parts, count, error);
    Descriptor folder;
    std::size_t i = 0;
    while (i < count) {
        // As many parts as fit the limit in one call; a part is at most NAME_MAX bytes.
        std::string relative = parts[i++];
        // The joined path plus its slash and terminating NUL stays below PATH_MAX; e.g. "a" and
        // "bb" join as "a/bb" (4 bytes) after the check 1 + 1 + 2 < PATH_MAX - 1.
        while (i < count && relative.size() + 1 + parts[i].size() < PATH_MAX - 1)
            relative += '/' + parts[i++];
        const int at = folder.Valid() ? folder.Get() : from;
        std::error_code chunkError;
        Descriptor next(OpenChunk(at, relative, chunkError));
        if (!next.Valid()) {
            const int code = chunkError.value();
            // ENOSYS, EPERM and E2BIG are taken to mean openat2 cannot be used here; any other
            // error, such as ELOOP for a link or ENOENT, is returned as it is.
            if (code != ENOSYS && code != EPERM && code != E2BIG) {
                error = chunkError;
                return -1;
            }
            // Cleared for every later call on any thread, and the whole path is opened again from
            // from, not from the chunk already reached.
            openat2Usable = false;
            return OpenFolderWithoutLinks(from, parts, count, error);
        }
        folder = std::move(next);
    }
    return folder.Release();
}

} // namespace detail

// ---- Folder -------------------------------------------------------------------------------

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The moved-from Folder is left with -1, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_), root_(other.root_)
{
}

// Swapping hands this Folder's old descriptor to other, which closes it when destroyed.
Folder& Folder::operator=(Folder&& other) noexcept
{
    std::swap(fd_, other.fd_);
    std::swap(device_, other.device_);
    std::swap(inode_, other.inode_);
    std::swap(root_, other.root_);
    return *this;
}

// Takes ownership of fd whatever happens: on a failed fstat or a non-directory the owning
// Descriptor closes it and an invalid Folder is returned.
Folder Folder::Adopt(int fd, bool root, std::error_code& error)
{
    Folder folder;
    // A negative fd leaves error as the opener set it.
    if (fd < 0)
        return folder;
    detail::Descriptor owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = detail::LastError();
        return folder;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return folder;
    }
    // Only after both checks does the Folder take the descriptor.
    folder.fd_ = owned.Release();
    folder.device_ = static_cast<std::uint64_t>(st.st_dev);
    folder.inode_ = static_cast<std::uint64_t>(st.st_ino);
    folder.root_ = root;
    return folder;
}

Folder Folder::Open(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    const auto resolved = detail::Resolve(windowsPath);
    if (!resolved) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return Folder();
    }
    // The root itself is the drive table's: any link in it was resolved when the table was read.
    detail::Descriptor root(::open(resolved->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        error = detail::LastError();
        return Folder();
    }
    // A path that names the drive root itself gives the root, marked as root.
    if (resolved->parts.empty())
        return Adopt(root.Release(), true, error);
    return Adopt(detail::OpenBelow(root.Get(), resolved->parts, resolved->parts.size(), error), false, error);
}

Folder Folder::Child(std::string_view windowsName, std::error_code& error) const
{
    error.clear();
    const std::string name = HostName(windowsName);
    // The name must be exactly one entry below this folder: empty, ".", ".." and names holding '/'
    // after HostName are refused.
    if (fd_ < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return Folder();
    }
    const int fd = ::openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = detail::LastError();
        return Folder();
    }
    return Adopt(fd, false, error);
}

Folder Folder::Parent(std::error_code& error) const
{
    error.clear();
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return Folder();
    }
    // ".." is opened unchecked here; FolderTrail::Reopen compares the result's device and inode
    // before it keeps it.
    const int fd = ::openat(fd_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = detail::LastError();
        return Folder();
    }
    return Adopt(fd, false, error);
}

// ---- FolderTrail --------------------------------------------------------------------------

namespace {

// Below the start, this many of the deepest folders keep their descriptors.
constexpr std::size_t HeldLevels = 32;

bool IsFolderOf(const Folder& folder, std::uint64_t device, std::uint64_t inode)
{
    return folder.Valid() && folder.Device() == device && folder.Inode() == inode;
}

} // namespace

// Level 0 is the start; when the start is invalid it is lost from the outset, and Reopen can then
// never succeed.
FolderTrail::FolderTrail(Folder start)
{
    Level level;
    level.device = start.Device();
    level.inode = start.Inode();
    if (start.Valid())
        level.folder = std::make_shared<const Folder>(std::move(start));
    level.lost = level.folder == nullptr;
    levels_.push_back(std::move(level));
}

// The child is opened by its listed name and kept only when its device and inode still match the
// listing, so a name swapped since the listing leaves the level lost; a lost parent makes its
// child lost too.
void FolderTrail::Enter(const FindEntry& listed)
{
    Level level;
    level.name = listed.Name;
    level.device = listed.Device;
    level.inode = listed.Inode;
    if (const auto& parent = levels_.back().folder) {
        std::error_code error;
        Folder child = parent->Child(listed.Name, error);
        if (IsFolderOf(child, listed.Device, listed.Inode))
            level.folder = std::make_shared<const Folder>(std::move(child));
    }
    level.lost = level.folder == nullptr;
    if (level.folder)
        ++held_;
    levels_.push_back(std::move(level));
    // Let go of the shallowest descriptor held below the start; it is opened again on the way
    // back up. The levels that hold one are always the deepest few, so the search for it
    // goes on from where the last one ended.
    for (; held_ > HeldLevels && releaseFrom_ + 1 < levels_.size(); ++releaseFrom_) {
        if (levels_[releaseFrom_].folder) {
            levels_[releaseFrom_].folder.reset();
            --held_;
        }
    }
}

void FolderTrail::Leave()
{
    // The start level is never popped.
    if (levels_.size() <= 1)
        return;
    // The child is moved out before the pop so it stays open for the ".." step in Reopen.
    const std::shared_ptr<const Folder> child = std::move(levels_.back().folder);
    if (child)
        --held_;
    levels_.pop_back();
    const std::size_t level = levels_.size() - 1;
    // Keeps releaseFrom_ between 1 and the new deepest level, so the start is never let go and the
    // next search begins no deeper than the current level.
    releaseFrom_ = std::max<std::size_t>(1, std::min(releaseFrom_, level));
    if (level > 0 && !levels_[level].folder && !levels_[level].lost)
        Reopen(level, child.get());
}

void FolderTrail::Reopen(std::size_t level, const Folder* child)
{
    Level& target = levels_[level];
    std::error_code error;
    // Usually the folder is still the one above the folder just left.
    if (child != nullptr) {
        Folder parent = child->Parent(error);
        if (IsFolderOf(parent, target.device, target.inode)) {
            target.folder = std::make_shared<const Folder>(std::move(parent));
            ++held_;
            return;
        }
    }
    // Otherwise down again from the nearest folder above that is held, checking each step.
    std::size_t from = level;
    while (from > 0 && !levels_[from - 1].folder)
        --from;
    // When no level above holds its folder, only the start is left to climb from, and it is lost,
    // so the target cannot be found again.
    if (from == 0 || !levels_[from - 1].folder) {
        target.lost = true;
        return;
    }
    std::shared_ptr<const Folder> at = levels_[from - 1].folder;
    // Each level between is opened again by name and checked, but only the target keeps its
    // descriptor; the folders between stay let go.
    for (std::size_t i = from; i <= level; ++i) {
        Folder next = at->Child(levels_[i].name, error);
        // A mismatch at any step marks only the target lost, not the level that failed.
        if (!IsFolderOf(next, levels_[i].device, levels_[i].inode)) {
            target.lost = true;
            return;
        }
        at = std::make_shared<const Folder>(std::move(next));
    }
    target.folder = std::move(at);
    ++held_;
}

// ---- FolderBinding and Locate -------------------------------------------------------------

namespace {

// Bindings are per thread, in the order they were made; a binding is seen only by Locate calls on
// the thread that made it.
thread_local std::vector<const FolderBinding*> bindings;

// The Windows-form parts of the path below the binding's folder, or nothing when the path does
// not lie below it (or climbs with "." and "..", which only the whole path can resolve).
std::optional<std::vector<std::string>> PartsBelow(const FolderBinding& binding, std::string_view path)
{
    const std::string& folder = binding.Path();
    // The path must be strictly longer than the binding's path, so the bound folder itself is
    // never located through its binding.
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return std::nullopt;
    std::string_view rest = path.substr(folder.size());
    // Refuses a path that only shares a prefix, e.g. binding "...\ab" against "...\abc", unless a
    // separator ends the one or starts the rest.
    if (!folder.empty() && !detail::IsSeparator(folder.back()) && !detail::IsSeparator(rest.front()))
        return std::nullopt;
    std::vector<std::string> parts;
    while (!rest.empty()) {
        while (!rest.empty() && detail::IsSeparator(rest.front()))
            rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !detail::IsSeparator(rest[end]))
            ++end;
        if (end == 0)
            break;
        const std::string_view part = rest.substr(0, end);
        if (part == "." || part == "..")
            return std::nullopt;
        parts.push_back(HostName(part));
        rest.remove_prefix(end);
    }
    // A rest made only of separators names the bound folder itself and is refused.
    if (parts.empty())
        return std::nullopt;
    return parts;
}

} // namespace

FolderBinding::FolderBinding(std::shared_ptr<const Folder> folder, std::string windowsPath)
    : folder_(std::move(folder)), path_(std::move(windowsPath))
{
    bindings.push_back(this);
}

FolderBinding::~FolderBinding()
{
    // The search runs from the end, where bindings made last, and so usually destroyed first, lie.
    for (auto it = bindings.end(); it != bindings.begin();) {
        if (*--it == this) {
            bindings.erase(it);
            break;
        }
    }
}

namespace detail {

// Tries the newest binding first; bound is set as soon as the path lies below one, even when
// locating then fails, so that Locate does not resolve the whole path instead.
std::optional<Location> LocateBound(std::string_view windowsPath, bool& bound, std::error_code& error)
{
    error.clear();
    bound = false;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
        const FolderBinding& binding = **it;
        auto parts = PartsBelow(binding, windowsPath);
        if (!parts)
            continue;
        bound = true;
        if (!binding.Bound()) {
            // The folder could not be entered: nothing inside it can be reached either.
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            return std::nullopt;
        }
        // The last part is the entry's name; the parts before it name its containing folder, which
        // is the bound folder itself when only one part was given.
        std::string name = std::move(parts->back());
        parts->pop_back();
        if (parts->empty())
            return Location{binding.Bound(), std::move(name)};
        Folder folder = Folder::Adopt(OpenBelow(binding.Bound()->Descriptor(), *parts, parts->size(), error), false, error);
        if (!folder.Valid())
            return std::nullopt;
        return Location{std::make_shared<const Folder>(std::move(folder)), std::move(name)};
    }
    return std::nullopt;
}

std::optional<Location> Locate(std::string_view windowsPath, std::error_code& error)
{
    bool bound = false;
    auto location = LocateBound(windowsPath, bound, error);
    if (bound)
        return location;
    auto resolved = Resolve(windowsPath);
    if (!resolved) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    Descriptor root(::open(resolved->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        error = LastError();
        return std::nullopt;
    }
    // For a path naming the drive root the name stays empty and the location is the root itself.
    std::string name;
    if (!resolved->parts.empty()) {
        name = std::move(resolved->parts.back());
        resolved->parts.pop_back();
    }
    const bool atRoot = resolved->parts.empty();
    const int fd = atRoot ? root.Release() : OpenBelow(root.Get(), resolved->parts, resolved->parts.size(), error);
    // Makes sure error is set whenever no folder was opened.
    if (fd < 0 && !error)
        error = LastError();
    // Marked root only when the containing folder is the drive root opened by path.
    Folder folder = Folder::Adopt(fd, atRoot, error);
    if (!folder.Valid())
        return std::nullopt;
    return Location{std::make_shared<const Folder>(std::move(folder)), std::move(name)};
}

} // namespace detail
} // namespace win
