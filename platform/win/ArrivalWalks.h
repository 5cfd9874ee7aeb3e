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
// so that a large tree neither holds up the events nor lets the kernel's queue overflow. They
// report no more than the room they are given, as the walk after a loss does, so a tree of
// any size is fed to the queue as the reads make room.
class ArrivalWalks {
public:
    // Walks kept waiting at most (each holds a few folders open).
    static constexpr std::size_t MaxWaiting = 64;
    // What the first step of a new walk may take however little room is left: as much as
    // the records of a small folder.
    static constexpr std::size_t FirstStepRoom = std::size_t{64} << 10;

    // The room (by the queue's count) that the walks' changes may take until it is given
    // again.
    void GiveRoom(std::size_t room) { room_ = room; }
    // Takes a new walk: its first step, of at most maxFolders folders, runs at once into out,
    // so that its first records keep their place among the events. The walk is kept unless it
    // is over. When MaxWaiting walks wait already it is not kept, and out says that changes
    // were lost: the walk after a loss finds the folder, which came since.
    void Start(VisitedWalk walk, Changes& out, std::size_t maxFolders);
    // Keeps a walk that has not begun.
    void Keep(VisitedWalk walk);
    bool Empty() const { return walks_.empty(); }
    // True while a walk is inside the folder of token.
    bool Holds(long token) const;
    // Goes on with the walks, oldest first, until maxFolders folders have been entered or the
    // room is spent.
    void Continue(Changes& out, std::size_t maxFolders);
    void Clear() { walks_.clear(); }

private:
    // A step of the walk within the room; true when it is over.
    bool Step(VisitedWalk& walk, Changes& out, std::size_t room, std::size_t maxFolders);

    std::deque<VisitedWalk> walks_;
    std::size_t room_ = SIZE_MAX;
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
