// Read-only file handles and the existence and size queries.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

std::optional<std::string> HostOrError(std::string_view windowsPath, std::error_code& error)
{
    auto host = HostPath(windowsPath);
    if (!host)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    return host;
}

FileIdentity IdentityOf(const struct stat& st)
{
    constexpr long long ns = 1'000'000'000LL;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec) * ns + st.st_mtim.tv_nsec,
                        static_cast<long long>(st.st_ctim.tv_sec) * ns + st.st_ctim.tv_nsec};
}

std::error_code NotAFile(mode_t mode)
{
    return std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::permission_denied);
}

} // namespace

File::~File()
{
    if (fd_ >= 0)
        ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File File::OpenRead(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    const auto host = HostOrError(windowsPath, error);
    if (!host)
        return File();
    // Looking first keeps devices from ever being opened (opening some has side effects);
    // the check after opening covers an entry swapped in between.
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        return File();
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotAFile(st.st_mode);
        return File();
    }
    const int fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return File();
    }
    File file(fd);
    if (::fstat(fd, &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        return File();
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotAFile(st.st_mode);
        return File();
    }
    return file;
}

long long File::Read(void* buffer, std::size_t count, std::error_code& error)
{
    error.clear();
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error = std::error_code(errno, std::generic_category());
            return -1;
        }
    }
}

long long File::Size(std::error_code& error) const
{
    error.clear();
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error = fd_ < 0 ? std::make_error_code(std::errc::bad_file_descriptor)
                        : std::error_code(errno, std::generic_category());
        return -1;
    }
    return st.st_size;
}

std::optional<FileIdentity> File::Identity(std::error_code& error) const
{
    error.clear();
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error = fd_ < 0 ? std::make_error_code(std::errc::bad_file_descriptor)
                        : std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return IdentityOf(st);
}

std::optional<FileIdentity> RegularFileIdentity(std::string_view windowsPath)
{
    const auto host = HostPath(windowsPath);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return IdentityOf(st);
}

bool FileExists(std::string_view windowsPath)
{
    const auto host = HostPath(windowsPath);
    struct stat st {};
    return host && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view windowsPath)
{
    const auto host = HostPath(windowsPath);
    struct stat st {};
    return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> FileSize64(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    const auto host = HostOrError(windowsPath, error);
    if (!host)
        return std::nullopt;
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace win
