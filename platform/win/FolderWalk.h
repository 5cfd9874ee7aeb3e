#pragma once
// A walk of the folder tree below an open folder, depth first and resumable, for the backends
// of the change notification. Every folder is opened relative to its parent and never
// through a symbolic link, so no depth is too deep and no folder swapped for a link leads the
// walk out of the tree; it stays on the mount of its first folder (a bind mount of the same
// file system is a mount of its own) and never enters a folder it is already inside. It keeps
// at most KeptOpen folders open; deeper ones are left and found again through "..", or else
// from the deepest folder still open, by their names, each step checked by device and inode.
//
// The walk keeps its place: each folder it lists is entered only when it is still the folder
// listed, and each folder it leaves is checked to be still where the walk entered it. A
// folder moved, swapped or removed under the walk is said (LostPlace): part of the tree may
// then have gone unwalked, or have been reported under a name it no longer has.

#include "platform/win/ChangeBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
    // token (>= 0), or a negative value to leave it and everything below it out. whole comes
    // in true when the folder above is walked whole; the visitor may set it, and a folder
    // walked whole has every folder below it walked whole.
    virtual long Enter(int fd, long parentToken, std::string_view name, const std::string& relative,
                       const struct stat& st, bool& whole) = 0;
    // True when Visit needs every entry of the folder of token, with its status.
    virtual bool WantsEntries(long /*token*/) const { return false; }
    // An entry of a listed folder, folders included (they are entered after the listing);
    // whole when the folder is walked whole.
    virtual void Visit(long /*token*/, const std::string& /*relative*/, const struct stat& /*st*/, bool /*whole*/) {}
    // The folder name in the folder of parentToken could not be opened for want of the
    // right to read it (EACCES): it and everything below it are left out.
    virtual void Refused(long /*parentToken*/, std::string_view /*name*/) {}
    // A folder was moved, swapped or removed under the walk (see above).
    virtual void LostPlace() {}
    // True when the walk is to end now.
    virtual bool Stopped() const { return false; }
    // True when the walk is to wait: Step returns, and the next Step goes on where it was.
    virtual bool Paused() const { return false; }
};

// The mount a folder lies on: its device, and the mount's id where the system tells it.
struct FolderMount {
    dev_t device = 0;
    std::uint64_t mountId = 0; // 0: not told
    bool mountRoot = false;    // the folder is the top of a mount
    bool operator==(const FolderMount& other) const
    {
        return device == other.device && mountId == other.mountId;
    }
};

// The status of an open folder and its mount; false when it cannot be read.
bool StatFolder(int fd, struct stat& st, FolderMount& mount);

class FolderWalk {
public:
    static constexpr std::size_t KeptOpen = 32;

    // Walks the folder name in the open folder parentFd (whose token and relative name are
    // given), entering it at once; parentFd is not used afterwards.
    FolderWalk(int parentFd, std::string name, long parentToken, std::string parentRelative,
               FolderWalkVisitor& visitor);
    // Walks below folderFd, a folder entered already (token, relative name and status), which
    // is not walked whole itself.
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
    // True while the folder of token is one the walk is inside.
    bool Holds(long token) const;

private:
    struct Child {
        std::string name;
        ino_t inode = 0; // as listed
    };
    struct Frame {
        UniqueFd fd; // closed beyond KeptOpen frames, except for the innermost one
        dev_t device = 0;
        ino_t inode = 0;
        long token = -1;
        bool whole = false;
        std::string name;               // in the folder above
        std::size_t relativeLength = 0; // of relative_ while this folder is the innermost
        Listing listing{nullptr, ::closedir}; // while the listing is under way
        bool listed = false;
        std::vector<Child> folders;
        std::size_t next = 0;
    };

    void EnterChild(int parentFd, const Child& child, long parentToken, bool whole);
    // The folder open as fd becomes the innermost one, to be listed.
    void Push(UniqueFd fd, const struct stat& st, long token, bool whole, std::string name);
    // Lists the innermost folder on until it is listed whole or the visitor pauses the walk.
    void List(Frame& frame);
    bool OnStack(dev_t device, ino_t inode) const;
    // Leaves the innermost folder for the one above, which it makes open again when it was
    // let go; the folders above that can no longer be found as they were are given up.
    void Leave();
    // Opens the folders above frames_[index], and it, again from the deepest one still open,
    // by their names, as far as each is still the same; the deepest reached, now open.
    std::size_t Descend(std::size_t index);

    FolderWalkVisitor* visitor_;
    FolderMount mount_;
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
    // The watch's end: the walk ends with it.
    const std::atomic<bool>* stop = nullptr;
    // Set when the walk lost its place (LostPlace); its owner decides what follows.
    bool placeLost = false;

    bool Paused() const override { return room == 0; }
    bool Stopped() const override { return stop != nullptr && stop->load(std::memory_order_relaxed); }
    void LostPlace() override { placeLost = true; }

protected:
    void Report(std::uint32_t action, const std::string& relative);
    // Takes from the room what the changes out holds from position first on take.
    void Charge(std::size_t first);
};

// A walk together with the visitor it reports to.
struct VisitedWalk {
    std::unique_ptr<ReportingVisitor> visitor;
    FolderWalk walk;
};

} // namespace win::detail
