// Folder listings by pattern and attribute filter, and the wildcard match they use.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace win {
namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What an entry looks like without following it when it is a link.
struct EntryFacts {
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool mountRoot = false;
};

bool Examine(int folder, const char* name, EntryFacts& facts)
{
    struct statx stx {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_INO, &stx) == 0) {
        facts.mode = stx.stx_mode;
        facts.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        facts.inode = stx.stx_ino;
        facts.mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
            && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    facts.mode = st.st_mode;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    return true;
}

std::uint32_t Attributes(std::string_view name, const EntryFacts& facts, dev_t folderDevice, bool dotEntry)
{
    std::uint32_t attributes = 0;
    if (S_ISDIR(facts.mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
        // A bind mount shares its device with the parent, so the device alone misses it.
        if (facts.mountRoot || (!dotEntry && facts.device != folderDevice))
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISREG(facts.mode)) {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    } else {
        attributes |= FILE_ATTRIBUTE_SYSTEM;
        if (S_ISLNK(facts.mode))
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if ((facts.mode & S_IWUSR) == 0 && !S_ISLNK(facts.mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (!dotEntry && !name.empty() && name.front() == '.')
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

bool PassesFilter(std::uint32_t attributes, std::uint32_t filter)
{
    constexpr std::uint32_t filtered = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_VOLUME
        | FILE_ATTRIBUTE_DIRECTORY;
    return (attributes & filtered & ~filter) == 0;
}

} // namespace

bool WildcardMatch(std::string_view mask, std::string_view name)
{
    // Iterative match with one back-track point, the last "*" seen.
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    // As on Windows, a closing ".*" also matches a name without a dot ("*.*", "readme.*").
    if (mask.substr(m) == ".*")
        return true;
    return m == mask.size();
}

FindHandle::FindHandle(std::string_view pattern, std::uint32_t attributeFilter, Limit limit)
{
    std::size_t split = pattern.size();
    while (split > 0 && !detail::IsSeparator(pattern[split - 1]) && pattern[split - 1] != ':')
        --split;
    const std::string_view folderPart = pattern.substr(0, split);
    const std::string_view mask = pattern.substr(split);
    if (folderPart.empty() || mask.empty())
        return;
    std::error_code error;
    const Folder folder = Folder::Open(folderPart, error);
    if (folder.Valid())
        List(folder, mask, attributeFilter, limit);
}

FindHandle::FindHandle(const Folder* folder, std::string_view mask, std::uint32_t attributeFilter, Limit limit)
{
    if (folder != nullptr && folder->Valid() && !mask.empty())
        List(*folder, mask, attributeFilter, limit);
}

void FindHandle::List(const Folder& folder, std::string_view mask, std::uint32_t attributeFilter, Limit limit)
{
    const int fd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // fdopendir takes the descriptor over; closedir below releases it before any entry is
    // handed out.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const auto folderDevice = static_cast<dev_t>(folder.Device());
    auto add = [&](std::string name, const EntryFacts& facts, bool dotEntry) {
        const std::uint32_t attributes = Attributes(name, facts, folderDevice, dotEntry);
        if (PassesFilter(attributes, attributeFilter))
            entries_.push_back({std::move(name), attributes, static_cast<std::uint64_t>(facts.device),
                                static_cast<std::uint64_t>(facts.inode)});
    };
    // A drive root lists no "." and "..", as on Windows.
    if (!folder.IsRoot()) {
        for (const char* dot : {".", ".."}) {
            EntryFacts facts;
            if (WildcardMatch(mask, dot) && Examine(fd, dot, facts))
                add(dot, facts, true);
        }
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view hostName = entry->d_name;
        if (hostName == "." || hostName == "..")
            continue;
        std::string name = WindowsName(hostName);
        if (!WildcardMatch(mask, name))
            continue;
        // Saves examining every file of a folder when only its sub-folders are wanted.
        if (limit == Limit::Folders && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        EntryFacts facts;
        // An entry removed since the folder was read is no longer there to list.
        if (Examine(fd, entry->d_name, facts))
            add(std::move(name), facts, false);
    }
    ::closedir(dir);
    valid_ = true;
}

bool FindHandle::Next(FindEntry& entry)
{
    if (next_ >= entries_.size())
        return false;
    entry = std::move(entries_[next_++]);
    return true;
}

} // namespace win
