// Deletion of a regular file, resolved below its drive root without following links.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace win {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::error_code LastError()
{
    return std::error_code(errno, std::generic_category());
}

// The folder made of parts[0 .. count) below root, every part a real folder, no link.
Descriptor OpenParent(const Descriptor& root, const std::vector<std::string>& parts, std::size_t count,
                      std::error_code& error)
{
    if (count == 0)
        return Descriptor(detail::OpenFolderWithoutLinks(root.Get(), parts, 0, error));
    std::string relative;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            relative += '/';
        relative += parts[i];
    }
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, root.Get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return Descriptor(static_cast<int>(fd));
    // Older kernels, and sandboxes that filter the call, get the walk one part at a time.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) {
        error = LastError();
        return Descriptor();
    }
    return Descriptor(detail::OpenFolderWithoutLinks(root.Get(), parts, count, error));
}

} // namespace

namespace detail {

int OpenFolderWithoutLinks(int root, const std::vector<std::string>& parts, std::size_t count,
                           std::error_code& error)
{
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && folder.Valid(); ++i) {
        Descriptor next(::openat(folder.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.Valid() || ::fstat(next.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = next.Valid() ? std::make_error_code(std::errc::not_a_directory) : LastError();
            return -1;
        }
        folder = std::move(next);
    }
    if (!folder.Valid()) {
        error = LastError();
        return -1;
    }
    return folder.Release();
}

} // namespace detail

bool DeleteFile(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    const auto resolved = detail::Resolve(windowsPath);
    if (!resolved) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    if (resolved->parts.empty()) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    const Descriptor root(::open(resolved->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) {
        error = LastError();
        return false;
    }
    const Descriptor parent = OpenParent(root, resolved->parts, resolved->parts.size() - 1, error);
    if (!parent.Valid()) {
        if (!error)
            error = LastError();
        return false;
    }
    const std::string& name = resolved->parts.back();
    struct stat st {};
    if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
        return false;
    }
    // Folders, links and devices are never removed here, nor a file marked read-only.
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    if (::unlinkat(parent.Get(), name.c_str(), 0) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

} // namespace win
