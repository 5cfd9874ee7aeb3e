// Read-only file handles, the existence and size queries, and the bounded read of a file as a
// check takes it.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace win {
namespace detail {

bool StatEntry(int folder, const std::string& name, struct statx& facts, std::error_code& error)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &facts) == 0)
        return true;
    error = LastError();
    return false;
}

FileIdentity IdentityOf(const struct statx& facts)
{
    constexpr long long ns = 1'000'000'000LL;
    auto nanoseconds = [](const statx_timestamp& t) { return static_cast<long long>(t.tv_sec) * ns + t.tv_nsec; };
    FileIdentity identity;
    identity.Device = (static_cast<std::uint64_t>(facts.stx_dev_major) << 32) | facts.stx_dev_minor;
    identity.Inode = facts.stx_ino;
    identity.Size = static_cast<long long>(facts.stx_size);
    identity.ModifiedNs = nanoseconds(facts.stx_mtime);
    identity.ChangedNs = nanoseconds(facts.stx_ctime);
    identity.BornNs = (facts.stx_mask & STATX_BTIME) != 0 ? nanoseconds(facts.stx_btime) : 0;
    return identity;
}

std::optional<FileIdentity> IdentityOfOpen(int fd, std::error_code& error)
{
    struct statx facts {};
    if (!StatEntry(fd, "", facts, error))
        return std::nullopt;
    return IdentityOf(facts);
}

} // namespace detail

namespace {

using detail::LastError;

// A path as the host's calls take it: a folder descriptor and a name in it. Paths that a
// binding holds, or that are too long for the host, are reached through a folder descriptor;
// any other goes to the host as its host path, links followed as the host follows them.
struct HostPlace {
    std::shared_ptr<const Folder> folder;
    std::string name;
    int At() const { return folder ? folder->Descriptor() : AT_FDCWD; }
    // The name to hand over; "" for the folder itself needs AT_EMPTY_PATH.
    const char* Name() const { return name.c_str(); }
};

std::optional<HostPlace> PlaceOf(std::string_view windowsPath, std::error_code& error)
{
    error.clear();
    std::optional<std::string> host = HostPath(windowsPath);
    if (!host) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    bool bound = false;
    auto location = detail::LocateBound(windowsPath, bound, error);
    if (!bound && host->size() < PATH_MAX)
        return HostPlace{nullptr, std::move(*host)};
    if (!bound)
        location = detail::Locate(windowsPath, error);
    if (!location)
        return std::nullopt;
    return HostPlace{std::move(location->folder), std::move(location->name)};
}

std::error_code NotAFile(mode_t mode)
{
    return std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::permission_denied);
}

// Whether the place names a regular file, links followed; the file's facts in facts.
bool StatFollowing(const HostPlace& place, struct stat& facts)
{
    const int flags = place.name.empty() ? AT_EMPTY_PATH : 0;
    return ::fstatat(place.At(), place.Name(), &facts, flags) == 0;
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

File File::OpenRead(std::string_view windowsPath, std::error_code& error, LeaseWait wait)
{
    const auto place = PlaceOf(windowsPath, error);
    if (!place)
        return File();
    ReadObserver nobody;
    FileIdentity opened;
    const std::chrono::milliseconds limit = wait == LeaseWait::Usual ? LeaseWaitLimit : std::chrono::milliseconds(0);
    detail::Descriptor fd = detail::OpenRegularFile(place->At(), place->name, nobody, opened, error,
                                                    detail::Links::Followed, limit);
    return fd.Valid() ? File(fd.Release()) : File();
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
            error = LastError();
            return -1;
        }
    }
}

long long File::Size(std::error_code& error) const
{
    error.clear();
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error = fd_ < 0 ? std::make_error_code(std::errc::bad_file_descriptor) : LastError();
        return -1;
    }
    return st.st_size;
}

std::optional<FileIdentity> File::Identity(std::error_code& error) const
{
    error.clear();
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return std::nullopt;
    }
    return detail::IdentityOfOpen(fd_, error);
}

FileChange HowFileChanged(const FileIdentity& then, const FileIdentity& now)
{
    if (then.Device != now.Device || then.Inode != now.Inode || then.BornNs != now.BornNs || then.Size != now.Size
        || then.ModifiedNs != now.ModifiedNs)
        return FileChange::Changed;
    return then.ChangedNs == now.ChangedNs ? FileChange::Unchanged : FileChange::OnlyChangeTime;
}

std::optional<FileIdentity> RegularFileIdentity(std::string_view windowsPath)
{
    std::error_code error;
    const auto place = PlaceOf(windowsPath, error);
    struct statx facts {};
    if (!place
        || ::statx(place->At(), place->Name(), place->name.empty() ? AT_EMPTY_PATH : 0,
                   STATX_BASIC_STATS | STATX_BTIME, &facts) != 0
        || !S_ISREG(facts.stx_mode))
        return std::nullopt;
    return detail::IdentityOf(facts);
}

bool FileExists(std::string_view windowsPath)
{
    std::error_code error;
    const auto place = PlaceOf(windowsPath, error);
    struct stat st {};
    return place && StatFollowing(*place, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view windowsPath)
{
    std::error_code error;
    const auto place = PlaceOf(windowsPath, error);
    struct stat st {};
    return place && StatFollowing(*place, st) && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> FileSize64(std::string_view windowsPath, std::error_code& error)
{
    const auto location = detail::Locate(windowsPath, error);
    if (!location)
        return std::nullopt;
    struct statx facts {};
    if (!detail::StatEntry(location->folder->Descriptor(), location->name, facts, error))
        return std::nullopt;
    return facts.stx_size;
}

void ReadObserver::Pause(std::chrono::milliseconds span)
{
    std::this_thread::sleep_for(span);
}

namespace detail {

Descriptor OpenRegularFile(int folder, const std::string& name, ReadObserver& observer, FileIdentity& opened,
                           std::error_code& error, Links links, std::chrono::milliseconds leaseWait)
{
    const bool follow = links == Links::Followed;
    // Looking first keeps devices and FIFOs from ever being opened (opening some has side
    // effects); the look after opening covers an entry swapped in between.
    struct statx facts {};
    const int lookFlags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.c_str(), lookFlags, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0) {
        error = LastError();
        return Descriptor();
    }
    if (!S_ISREG(facts.stx_mode)) {
        error = NotAFile(facts.stx_mode);
        return Descriptor();
    }
    // A lease holder is told to let go by the first open that conflicts with it, which fails
    // with EWOULDBLOCK (the open never blocks); it normally answers at once.
    constexpr std::chrono::milliseconds firstPause{5}, longestPause{100};
    std::chrono::milliseconds waited{0}, pause = firstPause;
    const int openFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    Descriptor fd;
    for (;;) {
        fd = Descriptor(::openat(folder, name.c_str(), openFlags));
        if (fd.Valid())
            break;
        error = LastError();
        if (error != std::errc::operation_would_block || waited >= leaseWait)
            return fd;
        pause = std::min(pause, leaseWait - waited);
        observer.Pause(pause);
        waited += pause;
        pause = std::min(2 * pause, longestPause);
    }
    error.clear();
    if (!StatEntry(fd.Get(), "", facts, error))
        return Descriptor();
    if (!S_ISREG(facts.stx_mode)) {
        error = NotAFile(facts.stx_mode);
        return Descriptor();
    }
    opened = IdentityOf(facts);
    return fd;
}

std::optional<std::uint64_t> ReadBlocks(int fd, std::span<unsigned char> into, std::uint64_t limit,
                                        ReadObserver& observer, std::error_code& error)
{
    std::uint64_t count = 0;
    while (count < limit && !into.empty()) {
        const std::size_t at = static_cast<std::size_t>(count % into.size());
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>({ReadBlockSize, into.size() - at, limit - count}));
        const ssize_t got = ::read(fd, into.data() + at, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            return std::nullopt;
        }
        if (got == 0)
            break;
        observer.Landed(into.subspan(at, static_cast<std::size_t>(got)));
        count += static_cast<std::uint64_t>(got);
    }
    return count;
}

} // namespace detail

std::optional<std::size_t> ReadFile(std::string_view windowsPath, std::span<unsigned char> buffer,
                                    ReadObserver& observer, FoundFile& found, std::error_code& error)
{
    found = FoundFile();
    auto location = detail::Locate(windowsPath, error);
    if (!location)
        return std::nullopt;
    if (location->name.empty()) {
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    FileIdentity opened;
    const detail::Descriptor fd =
        detail::OpenRegularFile(location->folder->Descriptor(), location->name, observer, opened, error);
    if (!fd.Valid())
        return std::nullopt;
    // Read to the end or to the buffer's end, whatever size the file claimed: it may grow or
    // shrink meanwhile, and some (in /proc) claim none. A write that lands during a pass may
    // leave bytes of before and after it in the buffer, so the file is read again until its
    // identity held still over a whole pass, or two passes read the same bytes (the times move
    // for more than writes).
    std::uint64_t count = 0;
    bool settled = false;
    std::optional<FileIdentity> after;
    for (int pass = 0; pass < ReadPasses && !settled; ++pass) {
        if (pass > 0 && ::lseek(fd.Get(), 0, SEEK_SET) != 0)
            break; // a file that cannot be read again keeps the bytes of its last pass
        const std::optional<FileIdentity> before = pass == 0 ? opened : detail::IdentityOfOpen(fd.Get(), error);
        if (!before)
            return std::nullopt;
        observer.PassBegins();
        const std::optional<std::uint64_t> got = detail::ReadBlocks(fd.Get(), buffer, buffer.size(), observer, error);
        if (!got)
            return std::nullopt;
        count = *got;
        after = detail::IdentityOfOpen(fd.Get(), error);
        if (!after)
            return std::nullopt;
        settled = *after == *before || (pass > 0 && observer.PassRepeatsLast());
    }
    found.Location = std::move(location->folder);
    found.Name = std::move(location->name);
    found.Identity = *after;
    found.Settled = settled;
    return static_cast<std::size_t>(count);
}

std::optional<std::size_t> ReadFile(std::string_view windowsPath, std::span<unsigned char> buffer, FoundFile& found,
                                    std::error_code& error)
{
    ReadObserver nobody;
    return ReadFile(windowsPath, buffer, nobody, found, error);
}

} // namespace win
