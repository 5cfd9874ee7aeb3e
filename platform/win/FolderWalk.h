#pragma once
// A walk of the folder tree below an open folder, depth first and resumable, for the backends
// of the change notification. Every folder is opened relative to its parent and never
// through a symbolic link, so no depth is too deep and no folder swapped for a link leads the
// walk out of the tree; it stays on the file system of its first folder and never enters a
// folder it is already inside (a bind mount of an ancestor). It keeps at most KeptOpen
// folders open; deeper ones are left and found again through "..", checked by device and
// inode, and a walk whose tree moved under it that way gives up the part it can no longer
// reach.

#include "platform/win/ChangeBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace win::detail {

class FolderWalkVisitor {
public:
    virtual ~FolderWalkVisitor() = default;
    // The folder name in the folder of parentToken, open as fd, is about to be listed: its
    // token (>= 0), or a negative value to leave it and everything below it out.
    virtual long Enter(int fd, long parentToken, std::string_view name, const std::string& relative,
                       const struct stat& st) = 0;
    // True when Visit needs every entry of the folder of token, with its status.
    virtual bool WantsEntries(long /*token*/) const { return false; }
    // An entry of a listed folder, folders included (they are entered after the listing).
    virtual void Visit(long /*token*/, const std::string& /*relative*/, const struct stat& /*st*/) {}
    // True when the walk is to end now.
    virtual bool Stopped() const { return false; }
};

class FolderWalk {
public:
    static constexpr std::size_t KeptOpen = 32;

    // Walks the folder name in the open folder parentFd (whose token and relative name are
    // given), entering it at once; parentFd is not used afterwards.
    FolderWalk(int parentFd, std::string name, long parentToken, std::string parentRelative, dev_t device,
               FolderWalkVisitor& visitor);
    // Walks below folderFd, a folder entered already (token, relative name and status).
    FolderWalk(UniqueFd folderFd, long token, std::string relative, const struct stat& st,
               FolderWalkVisitor& visitor);
    FolderWalk(FolderWalk&&) noexcept = default;
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Goes on until maxFolders more folders have been entered or the walk is over; true when
    // it is over.
    bool Step(std::size_t maxFolders);
    bool Done() const { return frames_.empty(); }

private:
    struct Frame {
        UniqueFd fd; // closed beyond KeptOpen frames, except for the innermost one
        dev_t device = 0;
        ino_t inode = 0;
        long token = -1;
        std::size_t relativeLength = 0; // of relative_ while this folder is the innermost
        std::vector<std::string> folders;
        std::size_t next = 0;
    };

    bool EnterChild(int parentFd, const std::string& name, long parentToken);
    // The folder open as fd becomes the innermost one, and is listed.
    void PushAndList(UniqueFd fd, const struct stat& st, long token);
    void List(Frame& frame);
    bool OnStack(dev_t device, ino_t inode) const;
    // Makes the innermost frame's folder open again after its child was left; false when it
    // cannot be found as it was.
    bool Reopen(int childFd);

    FolderWalkVisitor* visitor_;
    dev_t device_ = 0;
    std::vector<Frame> frames_;
    std::string relative_;
};

// A visitor that reports into the changes of the batch being drained.
class ReportingVisitor : public FolderWalkVisitor {
public:
    Changes* out = nullptr;
};

// Walks a backend carries on with between the reads of its events, a few folders at a time,
// so that a large tree neither holds up the events nor lets the kernel's queue overflow.
class PendingWalks {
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
    struct Walk {
        std::unique_ptr<ReportingVisitor> visitor;
        FolderWalk walk;
    };
    std::deque<Walk> walks_;
};

// The records of an entry that arrived in the tree with a folder that was made or moved in:
// "added" under the name bits, and for a regular file "modified" under the write bits when it
// holds data, or (moved in) under the last-write bit whatever its size.
void ReportArrivedEntry(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st,
                        bool movedIn);

} // namespace win::detail
