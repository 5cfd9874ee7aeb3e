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

} // namespace win::detail
