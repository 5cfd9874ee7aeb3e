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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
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
    // The folder name in the folder of parentToken could not be opened for want of the
    // right to read it (EACCES): it and everything below it are left out.
    virtual void Refused(long /*parentToken*/, std::string_view /*name*/) {}
    // True when the walk is to end now.
    virtual bool Stopped() const { return false; }
    // True when the walk is to wait: Step returns, and the next Step goes on where it was.
    virtual bool Paused() const { return false; }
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

    // Goes on until maxFolders more folders have been entered, the visitor pauses it or the
    // walk is over; true when it is over. A folder is listed by the steps after it was
    // entered, so a pause may fall in the middle of a listing.
    bool Step(std::size_t maxFolders);
    bool Done() const { return frames_.empty(); }

private:
    struct Frame {
        UniqueFd fd; // closed beyond KeptOpen frames, except for the innermost one
        dev_t device = 0;
        ino_t inode = 0;
        long token = -1;
        std::size_t relativeLength = 0; // of relative_ while this folder is the innermost
        Listing listing{nullptr, ::closedir}; // while the listing is under way
        bool listed = false;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };

    bool EnterChild(int parentFd, const std::string& name, long parentToken);
    // The folder open as fd becomes the innermost one, to be listed.
    void Push(UniqueFd fd, const struct stat& st, long token);
    // Lists the innermost folder on until it is listed whole or the visitor pauses the walk.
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
    // What the changes it may still report may take of the queue of waiting changes (by the
    // queue's count); the walk pauses once it is spent.
    std::size_t room = SIZE_MAX;
    bool Paused() const override { return room == 0; }

protected:
    void Report(std::uint32_t action, const std::string& relative);
};

// A walk together with the visitor it reports to.
struct VisitedWalk {
    std::unique_ptr<ReportingVisitor> visitor;
    FolderWalk walk;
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
    std::deque<VisitedWalk> walks_;
};

// True for a regular file whose change or modification time is at or after sinceNs
// (CLOCK_REALTIME): its content or its name may have changed since. The change time follows
// every write, link and rename, and no program can set it back.
bool ChangedSince(const struct stat& st, std::int64_t sinceNs);

// The walk that makes up for the changes a watch could not see (events the kernel dropped,
// changes its queue had no room for): the tree is walked for the regular files changed since
// the moment its record of changes was last whole, and each is reported as modified. It
// reports no more than the room it is given, so a large tree is fed to the queue as the
// reads make room. Asked again while it runs, it walks the tree once more when it is over,
// for the files changed since the earliest moment it was asked for meanwhile, so that what
// was lost in the folders it had walked already is found too.
class CatchUpWalk {
public:
    // Makes the walk of the tree that reports the files changed since sinceNs; nullopt when
    // there is nothing to walk.
    using Starter = std::function<std::optional<VisitedWalk>(std::int64_t sinceNs)>;
    explicit CatchUpWalk(Starter start) : start_(std::move(start)) {}

    void Ask(std::int64_t sinceNs);
    bool Active() const { return walk_.has_value() || again_.has_value(); }
    // Goes on until maxFolders folders have been entered or the changes reported take room.
    void Continue(Changes& out, std::size_t room, std::size_t maxFolders);

private:
    void Start(std::int64_t sinceNs);

    Starter start_;
    std::optional<VisitedWalk> walk_;
    std::optional<std::int64_t> again_;
};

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
