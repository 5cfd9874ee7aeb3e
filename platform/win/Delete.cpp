// Deletion of a regular file, reached below its drive root without following links, and of a
// file a read found, only while nobody writes it, only while it holds the bytes that were
// read, and only the very file that was compared, whatever another program does to its name.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace detail {

std::function<void()> beforeNameTakenForTests;

} // namespace detail

namespace {

std::error_code Stale()
{
    return std::error_code(ESTALE, std::generic_category());
}

std::error_code Busy()
{
    return std::make_error_code(std::errc::device_or_resource_busy);
}

// What name in folder is now, when it is a regular file that may be removed: folders, links
// and devices are never removed here, nor a file marked read-only.
std::optional<FileIdentity> Removable(const Folder& folder, const std::string& name, std::error_code& error)
{
    struct statx facts {};
    if (!detail::StatEntry(folder.Descriptor(), name, facts, error))
        return std::nullopt;
    if (!S_ISREG(facts.stx_mode) || (facts.stx_mode & S_IWUSR) == 0) {
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    return detail::IdentityOf(facts);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && a.BornNs == b.BornNs;
}

bool Unlink(int folder, const std::string& name, std::error_code& error)
{
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
        error = detail::LastError();
        return false;
    }
    return true;
}

// Whether the open file holds the bytes found, read once from its start (one byte past the
// size found tells a file that grew). Under a lease nobody can write it meanwhile; without
// one, a write during this read moves its size or modification time, and then it does not.
bool HoldsFoundBytes(int fd, const FileIdentity& found, ContentComparison& sameContent, bool leased,
                     std::error_code& error)
{
    const std::optional<FileIdentity> before = detail::IdentityOfOpen(fd, error);
    if (!before)
        return false;
    constexpr std::size_t scratchSize = ReadBlockSize;
    const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(scratchSize);
    sameContent.PassBegins();
    const auto limit = static_cast<std::uint64_t>(found.Size) + 1;
    const std::optional<std::uint64_t> count =
        detail::ReadBlocks(fd, std::span<unsigned char>(scratch.get(), scratchSize), limit, sameContent, error);
    if (!count || *count != static_cast<std::uint64_t>(found.Size) || !sameContent.Matches())
        return false;
    if (leased)
        return true;
    const std::optional<FileIdentity> after = detail::IdentityOfOpen(fd, error);
    return after && HowFileChanged(*before, *after) != FileChange::Changed;
}

constexpr char MovedName[] = "file";

// The name a private folder gets: this prefix and 16 hexadecimal digits.
constexpr std::string_view PrivatePrefix = ".qwn-";
constexpr std::size_t PrivateNameLength = PrivatePrefix.size() + 16;

bool PrivateForm(std::string_view name)
{
    return name.size() == PrivateNameLength && name.substr(0, PrivatePrefix.size()) == PrivatePrefix &&
           name.find_first_not_of("0123456789abcdef", PrivatePrefix.size()) == std::string_view::npos;
}

// The private folders made lately, by identity: the news of them reaches the change
// notification after they are gone, or while they are there.
class MadeFolders {
public:
    static MadeFolders& Get()
    {
        static MadeFolders made;
        return made;
    }
    void Add(const struct statx& facts)
    {
        const std::lock_guard lock(mutex_);
        made_[next_++ % made_.size()] = detail::IdentityOf(facts);
    }
    bool Contains(const FileIdentity& folder)
    {
        const std::lock_guard lock(mutex_);
        for (const FileIdentity& made : made_)
            if (SameFile(made, folder))
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::array<FileIdentity, 64> made_{};
    std::size_t next_ = 0;
};

// A folder of this process's own, made in folder for the moment of a deletion: nobody else may
// put anything into it, so the one entry moved there stays what it was.
class PrivateFolder {
public:
    explicit PrivateFolder(const Folder& parent) : parent_(parent.Descriptor())
    {
        unsigned char random[8] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return;
        char name[32];
        std::snprintf(name, sizeof name, "%s%02x%02x%02x%02x%02x%02x%02x%02x", PrivatePrefix.data(), random[0],
                      random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
        if (::mkdirat(parent_, name, 0700) != 0)
            return;
        name_ = name;
        fd_ = detail::Descriptor(::openat(parent_, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // Where the file system keeps no owners or modes of its own (vfat), or somebody swapped
        // the folder in between, it is no private folder.
        if (!fd_.Valid() || ::fstat(fd_.Get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
            fd_ = detail::Descriptor();
            return;
        }
        inode_ = st.st_ino;
        struct statx facts {};
        std::error_code error;
        if (detail::StatEntry(fd_.Get(), "", facts, error))
            MadeFolders::Get().Add(facts);
    }
    ~PrivateFolder()
    {
        if (name_.empty())
            return;
        // Only the folder made here, should somebody have moved it and put another in its place.
        struct stat st {};
        if (::fstatat(parent_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == inode_)
            ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Valid() const { return fd_.Valid(); }
    int Descriptor() const { return fd_.Get(); }
    // The folder holds what was moved into it for good: it stays.
    void Keep() { name_.clear(); }

private:
    int parent_;
    std::string name_;
    detail::Descriptor fd_;
    ino_t inode_ = 0;
};

// Puts the entry moved aside back under its name, or, when the name has been given to yet
// another file meanwhile, next to it under a name of its own; nothing is ever lost here.
void PutBack(PrivateFolder& aside, int folder, const std::string& name)
{
    if (::renameat2(aside.Descriptor(), MovedName, folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const std::string beside = name + ".kept";
    if (::renameat2(aside.Descriptor(), MovedName, folder, beside.c_str(), RENAME_NOREPLACE) != 0)
        aside.Keep();
}

// Removes name from folder only while it is the file held (its device, inode and birth). The
// name is first moved into a private folder, in one step, whatever it is then: that cannot
// reach another file once the look has been taken, as an unlink by name after a look can (a
// file renamed over the name in between). When the entry moved turns out to be another file,
// or somebody asked for the lease in between (a writer waits to open it), it goes back.
bool TakeNameAway(const Folder& folder, const std::string& name, const FileIdentity& held, const detail::ReadLease& lease,
                  std::error_code& error)
{
    PrivateFolder aside(folder);
    if (detail::beforeNameTakenForTests)
        detail::beforeNameTakenForTests();
    if (!aside.Valid() ||
        ::renameat2(folder.Descriptor(), name.c_str(), aside.Descriptor(), MovedName, RENAME_NOREPLACE) != 0) {
        if (aside.Valid() && errno != EINVAL) {
            error = detail::LastError();
            return false;
        }
        // No folder of its own to be had here (no right to make one, a full or read-only disk),
        // or no such rename on this file system: the name is taken as it stands, once more
        // found to be the file.
        const std::optional<FileIdentity> now = Removable(folder, name, error);
        if (!now || !SameFile(*now, held)) {
            error = now ? Stale() : error;
            return false;
        }
        return Unlink(folder.Descriptor(), name, error);
    }
    struct statx facts {};
    if (!detail::StatEntry(aside.Descriptor(), MovedName, facts, error) || !SameFile(detail::IdentityOf(facts), held)) {
        PutBack(aside, folder.Descriptor(), name);
        error = Stale();
        return false;
    }
    if (lease.Broken()) {
        PutBack(aside, folder.Descriptor(), name);
        error = Busy();
        return false;
    }
    if (!Unlink(aside.Descriptor(), MovedName, error)) {
        PutBack(aside, folder.Descriptor(), name);
        return false;
    }
    return true;
}

bool DeleteFound(const FoundFile& file, ContentComparison* sameContent, std::error_code& error)
{
    error.clear();
    if (!file.Valid() || file.Name.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    if (!file.Settled) {
        error = Busy();
        return false;
    }
    const std::optional<FileIdentity> now = Removable(*file.Location, file.Name, error);
    if (!now)
        return false;
    // The times tell only of a change, never of none: without the bytes to compare by, the
    // file must stand as it was found to the last time stamp.
    const FileChange change = HowFileChanged(file.Identity, *now);
    if (change == FileChange::Changed || (change == FileChange::OnlyChangeTime && sameContent == nullptr)) {
        error = Stale();
        return false;
    }
    ReadObserver plain;
    FileIdentity opened;
    const detail::Descriptor fd = detail::OpenRegularFile(file.Location->Descriptor(), file.Name,
                                                          sameContent != nullptr ? *sameContent : plain, opened, error);
    if (!fd.Valid())
        return false;
    if (HowFileChanged(file.Identity, opened) == FileChange::Changed) {
        error = Stale();
        return false;
    }
    // From here until the name is gone nobody opens the file for writing, where a lease can be
    // had: the bytes compared are the bytes removed, and no save in progress loses its file.
    const detail::ReadLease lease(fd.Get());
    if (lease.Taken() == detail::ReadLease::Outcome::Writers) {
        error = Busy();
        return false;
    }
    const bool leased = lease.Taken() == detail::ReadLease::Outcome::Held;
    if (sameContent != nullptr && !HoldsFoundBytes(fd.Get(), file.Identity, *sameContent, leased, error)) {
        if (!error)
            error = Stale();
        return false;
    }
    return TakeNameAway(*file.Location, file.Name, opened, lease, error);
}

} // namespace

namespace detail {

bool IsOwnDeletionChange(int root, std::string_view relative)
{
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        if (PrivateForm(relative.substr(start, end - start))) {
            const std::string folder(relative.substr(0, end));
            struct statx facts {};
            std::error_code error;
            // Gone, there is nothing to check there anyway; there, it must be one made here.
            if (!StatEntry(root, folder, facts, error))
                return error == std::errc::no_such_file_or_directory;
            return S_ISDIR(facts.stx_mode) && MadeFolders::Get().Contains(IdentityOf(facts));
        }
        start = end + 1;
    }
    return false;
}

} // namespace detail

bool DeleteFile(std::string_view windowsPath, std::error_code& error)
{
    const auto location = detail::Locate(windowsPath, error);
    if (!location)
        return false;
    if (location->name.empty()) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    return Removable(*location->folder, location->name, error) &&
           Unlink(location->folder->Descriptor(), location->name, error);
}

bool DeleteFoundFile(const FoundFile& file, ContentComparison& sameContent, std::error_code& error)
{
    return DeleteFound(file, &sameContent, error);
}

bool DeleteFoundFile(const FoundFile& file, std::error_code& error)
{
    return DeleteFound(file, nullptr, error);
}

} // namespace win
