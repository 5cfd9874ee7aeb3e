#pragma once
// What the kernel's name for an unnamed file stands for in a watched tree.

#include "platform/win/ChangeBackend.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

namespace win::detail {

// The names files were given by a create or a link, by inode, the latest Kept of them: the
// writes through the descriptor of an O_TMPFILE file come under the name the kernel gives the
// unnamed file ("#" and its inode number, an entry that is not in its folder) also after the
// file was linked to a name.
class NewNames {
public:
    static constexpr std::size_t Kept = 1024;
    void Named(ino_t inode, const std::string& relative);
    // True for a name of the form the kernel gives an unnamed file (a file may be named so too).
    static bool UnnamedForm(std::string_view entry);
    // The modification that a write to entry (or a change of its attributes) makes, entry
    // being an entry of the open folder parentFd whose relative name is relative: of that name,
    // or, when entry is an unnamed file (of UnnamedForm and not in the folder), of the name it
    // was linked to, none before its link. parentFd is read only for a name of UnnamedForm.
    void ReportChange(Changes& out, int parentFd, std::string_view entry, const std::string& relative) const;

private:
    std::unordered_map<ino_t, std::string> names_;
    std::deque<ino_t> order_;
};

} // namespace win::detail
