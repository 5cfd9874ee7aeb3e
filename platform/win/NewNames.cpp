// What the kernel's name for an unnamed file stands for in a watched tree.

#include "platform/win/NewNames.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace win::detail {

// insert_or_assign reports a new key only for an inode not yet held, so a second link or rename of
// a known inode replaces its name without queuing it again. order_ therefore holds each inode
// once, and eviction goes by when the inode was first named, not by when it was last named.
void NewNames::Named(ino_t inode, const std::string& relative)
{
    if (names_.insert_or_assign(inode, relative).second)
        order_.push_back(inode);
    // Once more than Kept (1024) inodes are held, the earliest named go from both containers
    // together, so names_ and order_ always hold the same inodes.
    while (order_.size() > Kept) {
        names_.erase(order_.front());
        order_.pop_front();
    }
}

bool NewNames::UnnamedForm(std::string_view entry)
{
    // Only "#" followed by 1 to 20 digits qualifies, 20 being the digits of the largest 64-bit
    // number: "#7" passes; "#", "#7a" and "#" with 21 digits do not.
    return entry.size() >= 2 && entry.size() <= 21 && entry[0] == '#' &&
           entry.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

void NewNames::ReportChange(Changes& out, int parentFd, std::string_view entry, const std::string& relative) const
{
    if (UnnamedForm(entry) && parentFd >= 0) {
        const std::string name(entry);
        struct stat st {};
        // Only a name absent from the folder counts as the kernel's. An existing entry really
        // called "#7", or any stat failure other than ENOENT, falls through to relative.
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            std::uint64_t inode = 0;
            // If the digits exceed 64 bits, from_chars leaves inode at 0.
            std::from_chars(name.data() + 1, name.data() + name.size(), inode);
            if (const auto found = names_.find(static_cast<ino_t>(inode)); found != names_.end())
                AddChange(out, FILE_ACTION_MODIFIED, found->second);
            // An unnamed file that was never linked has no entry, so its write is reported
            // nowhere.
            return;
        }
    }
    AddChange(out, FILE_ACTION_MODIFIED, relative);
}

} // namespace win::detail
