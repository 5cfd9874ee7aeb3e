// The walk of a folder tree for the backends of the change notification, by descriptors only.

#include "platform/win/FolderWalk.h"

#include "platform/win/ChangeQueue.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utility>

namespace win::detail {
namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Joins a name onto a slash-separated relative path, adding no leading slash for the first name:
// "" and "a" give "a", then "a" and "b" give "a/b".
void Append(std::string& relative, std::string_view name)
{
    if (!relative.empty())
        relative += '/';
    relative += name;
}

timespec TimeOf(const statx_timestamp& t)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(t.tv_sec);
    time.tv_nsec = static_cast<long>(t.tv_nsec);
    return time;
}

bool SameFolder(int fd, dev_t device, ino_t inode)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

} // namespace

// Fills st and mount from the open folder itself (AT_EMPTY_PATH). Where statx is absent (ENOSYS)
// it falls back to fstat and reports mount id 0 and no mount root. Other failures return false
// with st and mount unchanged.
bool StatFolder(int fd, struct stat& st, FolderMount& mount)
{
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &stx) != 0) {
        if (errno != ENOSYS || ::fstat(fd, &st) != 0)
            return false;
        mount = FolderMount{st.st_dev, 0, false};
        return true;
    }
    st = {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(stx.stx_ino);
    st.st_mode = stx.stx_mode;
    st.st_nlink = static_cast<nlink_t>(stx.stx_nlink);
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_atim = TimeOf(stx.stx_atime);
    st.st_mtim = TimeOf(stx.stx_mtime);
    st.st_ctim = TimeOf(stx.stx_ctime);
    mount.device = st.st_dev;
    // Stays 0 when the kernel did not report a mount id, as in the fstat fallback.
    mount.mountId = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
    mount.mountRoot =
        (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

FolderWalk::FolderWalk(int parentFd, std::string name, long parentToken, std::string parentRelative,
                       FolderWalkVisitor& visitor)
    : visitor_(&visitor), relative_(std::move(parentRelative))
{
    struct stat st {};
    // If the parent cannot be examined, no frame is pushed, so the first Step finds the walk
    // already done.
    if (!StatFolder(parentFd, st, mount_))
        return;
    // Inode 0 means there is no earlier listing to check against: a failed open is not reported as
    // a lost place, and the folder found there is not compared.
    EnterChild(parentFd, Child{std::move(name), 0}, parentToken, false);
}

FolderWalk::FolderWalk(UniqueFd folderFd, long token, std::string relative, const struct stat& st,
                       FolderWalkVisitor& visitor)
    : visitor_(&visitor), relative_(std::move(relative))
{
    struct stat own {};
    // Without its own mount facts, the folder's device from st is used with no mount id, and
    // children on another mount are then told apart by their own facts.
    if (!StatFolder(folderFd.Get(), own, mount_))
        mount_ = FolderMount{st.st_dev, 0, false};
    Push(std::move(folderFd), st, token, false, std::string());
}

void FolderWalk::Push(UniqueFd fd, const struct stat& st, long token, bool whole, std::string name)
{
    Frame frame;
    frame.fd = std::move(fd);
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    frame.token = token;
    frame.whole = whole;
    frame.name = std::move(name);
    // relative_ already holds this frame's name here, so Leave can cut relative_ back to exactly
    // the parent's path.
    frame.relativeLength = relative_.size();
    frames_.push_back(std::move(frame));
}

bool FolderWalk::OnStack(dev_t device, ino_t inode) const
{
    for (const Frame& frame : frames_) {
        if (frame.device == device && frame.inode == inode)
            return true;
    }
    return false;
}

bool FolderWalk::Holds(long token) const
{
    for (const Frame& frame : frames_) {
        if (frame.token == token)
            return true;
    }
    return false;
}

void FolderWalk::EnterChild(int parentFd, const Child& child, long parentToken, bool whole)
{
    // O_NOFOLLOW with O_DIRECTORY makes the open fail when the name is now a link or not a folder,
    // so a swapped entry is never walked into.
    UniqueFd fd(::openat(parentFd, child.name.c_str(), FolderFlags));
    if (!fd.Valid()) {
        if (errno == EACCES)
            visitor_->Refused(parentToken, child.name);
        else if (child.inode != 0)
            visitor_->LostPlace(); // gone, or a link now
        return;
    }
    struct stat st {};
    FolderMount mount;
    if (!StatFolder(fd.Get(), st, mount) || !S_ISDIR(st.st_mode))
        return;
    // Another file system, or a bind mount, even of this one: its files belong elsewhere.
    if (!(mount == mount_) || mount.mountRoot || OnStack(st.st_dev, st.st_ino))
        return;
    // What is at the name now is walked; the folder listed there went elsewhere.
    if (child.inode != 0 && st.st_ino != child.inode)
        visitor_->LostPlace();
    const std::size_t before = relative_.size();
    Append(relative_, child.name);
    const long token = visitor_->Enter(fd.Get(), parentToken, child.name, relative_, st, whole);
    // A negative token means the visitor declined this folder, so its name is taken back off
    // relative_ and nothing is pushed.
    if (token < 0) {
        relative_.resize(before);
        return;
    }
    // Only the outer folders and the innermost one stay open.
    if (frames_.size() > KeptOpen)
        frames_.back().fd.Reset();
    Push(std::move(fd), st, token, whole, child.name);
}

void FolderWalk::List(Frame& frame)
{
    // The listing lives in the frame, so a pause or stop that returns mid-loop lets a later Step
    // go on reading from the same place. A folder that cannot be listed counts as listed with no
    // children.
    if (!frame.listing)
        frame.listing = ListFolder(frame.fd.Get());
    if (!frame.listing) {
        frame.listed = true;
        return;
    }
    const bool wantsEntries = visitor_->WantsEntries(frame.token);
    const std::size_t base = relative_.size();
    for (;;) {
        if (visitor_->Paused() || visitor_->Stopped())
            return;
        const dirent* entry = ::readdir(frame.listing.get());
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // With no entries wanted, only possible folders are looked at; DT_UNKNOWN still needs the
        // fstatat below to learn the type.
        if (!wantsEntries && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        // Folders are taken with their inode, so that entering one finds the very folder.
        struct stat st {};
        // An entry removed since readdir returned it is skipped.
        if (::fstatat(frame.fd.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (wantsEntries) {
            Append(relative_, name);
            visitor_->Visit(frame.token, relative_, st, frame.whole);
            relative_.resize(base);
        }
        if (S_ISDIR(st.st_mode))
            frame.folders.push_back(Child{std::string(name), st.st_ino});
    }
    frame.listing.reset();
    frame.listed = true;
}

// Reopens the frames down to index by name, starting from the nearest frame at or above it that is
// still open. Each step must find the same device and inode. Only the deepest folder reached keeps
// its descriptor, and the returned index is where the chain broke. For example, if frames 0–2 are
// open, 3–5 closed and index is 5, while 4 has moved, then 3 is reopened and 3 is returned.
std::size_t FolderWalk::Descend(std::size_t index)
{
    std::size_t open = index;
    while (open > 0 && !frames_[open].fd.Valid())
        --open;
    UniqueFd current;
    std::size_t reached = open;
    for (std::size_t k = open + 1; k <= index; ++k) {
        const int above = current.Valid() ? current.Get() : frames_[open].fd.Get();
        UniqueFd next(::openat(above, frames_[k].name.c_str(), FolderFlags));
        if (!next.Valid() || !SameFolder(next.Get(), frames_[k].device, frames_[k].inode))
            break;
        current = std::move(next);
        reached = k;
    }
    if (current.Valid())
        frames_[reached].fd = std::move(current);
    return reached;
}

void FolderWalk::Leave()
{
    Frame child = std::move(frames_.back());
    frames_.pop_back();
    if (frames_.empty())
        return;
    Frame& parent = frames_.back();
    if (!parent.fd.Valid()) {
        // The parent's descriptor was let go. Going up through ".." of the child is tried first,
        // since it works even if the parent was renamed, but it counts only if it leads to the
        // same folder.
        UniqueFd up(::openat(child.fd.Get(), "..", FolderFlags));
        if (up.Valid() && SameFolder(up.Get(), parent.device, parent.inode))
            parent.fd = std::move(up);
        else if (const std::size_t deepest = Descend(frames_.size() - 1); deepest + 1 < frames_.size()) {
            // Moved meanwhile, below the folders kept open: the folders let go that can no
            // longer be reached by their names are given up, their rest unwalked.
            visitor_->LostPlace();
            frames_.resize(deepest + 1);
            relative_.resize(frames_.back().relativeLength);
            return;
        }
    }
    // The folder just left is to be where it was entered; a folder removed is not moved.
    struct stat there {};
    struct stat own {};
    const bool inPlace = ::fstatat(parent.fd.Get(), child.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                         there.st_dev == child.device && there.st_ino == child.inode;
    // A child with no links left was removed rather than moved, so it is not reported.
    if (!inPlace && ::fstat(child.fd.Get(), &own) == 0 && own.st_nlink > 0)
        visitor_->LostPlace();
    if (!frames_.empty())
        relative_.resize(frames_.back().relativeLength);
}

// Returns false while work remains, because the visitor paused or maxFolders folders were entered
// in this call. Returns true once the walk has ended or was stopped. Only folders actually pushed
// count against maxFolders.
bool FolderWalk::Step(std::size_t maxFolders)
{
    std::size_t entered = 0;
    while (!frames_.empty()) {
        if (visitor_->Stopped()) {
            frames_.clear();
            return true;
        }
        if (visitor_->Paused())
            return false;
        Frame& top = frames_.back();
        if (!top.listed) {
            List(top);
            continue;
        }
        if (top.next < top.folders.size()) {
            if (entered >= maxFolders)
                return false;
            // The child is taken out before entering, and top is not used afterwards, since
            // EnterChild may push onto frames_.
            const Child child = std::move(top.folders[top.next++]);
            const std::size_t depth = frames_.size();
            EnterChild(top.fd.Get(), child, top.token, top.whole);
            if (frames_.size() > depth)
                ++entered;
            continue;
        }
        Leave();
    }
    return true;
}

void ReportingVisitor::Report(std::uint32_t action, const std::string& relative)
{
    AddChange(*out, action, relative);
    // The std::min keeps room from wrapping below zero: room 100 and cost 120 leave room 0.
    room -= std::min(room, ChangeQueue::Cost(relative.size()));
}

// Charges for the changes added to out since index first by other code, in the same way Report
// charges.
void ReportingVisitor::Charge(std::size_t first)
{
    for (std::size_t k = first; k < out->size(); ++k)
        room -= std::min(room, ChangeQueue::Cost((*out)[k].name.size()));
}

} // namespace win::detail
