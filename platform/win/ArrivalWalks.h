#pragma once
// The walks of folders that arrive in a watched tree (made, or moved in from elsewhere): each
// entry below them is reported, a few folders at a time between the reads of events.

#include "platform/win/FolderWalk.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace win::detail {

// Walks a backend carries on with between the reads of its events, a few folders at a time,
// so that a large tree neither holds up the events nor lets the kernel's queue overflow.
class ArrivalWalks {
public:
    // Walks kept waiting at most (each holds a few folders open); beyond, the oldest is
    // finished at once.
    static constexpr std::size_t MaxWaiting = 64;

    // Keeps the walk unless it is over; out takes what an oldest walk finished now reports.
    void Add(std::unique_ptr<ReportingVisitor> visitor, FolderWalk walk, Changes& out);
    bool Empty() const { return walks_.empty(); }
    // Goes on with the walks, oldest first, until maxFolders folders have been entered.
    void Continue(Changes& out, std::size_t maxFolders);
    void Clear() { walks_.clear(); }

private:
    std::deque<VisitedWalk> walks_;
};


// The records of a regular file created in the tree, st its status: one that has content
// already (a hard link made, an O_TMPFILE file linked, a file written at once) is modified
// under the last-write bit; one created empty is not.
void ReportCreatedFile(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st);

// The records of an entry that arrived in the tree with a folder that was made or moved in:
// "added" under the name bits, and for a regular file "modified" under the write bits when it
// holds data, or (moved in) under the last-write bit whatever its size.
void ReportArrivedEntry(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st,
                        bool movedIn);

} // namespace win::detail
