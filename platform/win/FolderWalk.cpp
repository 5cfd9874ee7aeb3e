// The walk of a folder tree for the backends of the change notification, by descriptors only.

#include "platform/win/FolderWalk.h"

#include "platform/win/ChangeQueue.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <cstdint>
#include <fcntl.h>
#include <utility>

namespace win::detail {
namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void Append(std::string& relative, std::string_view name)
{
    if (!relative.empty())
        relative += '/';
    relative += name;
}

} // namespace

FolderWalk::FolderWalk(int parentFd, std::string name, long parentToken, std::string parentRelative, dev_t device,
                       FolderWalkVisitor& visitor)
    : visitor_(&visitor), device_(device), relative_(std::move(parentRelative))
{
    EnterChild(parentFd, name, parentToken);
}

FolderWalk::FolderWalk(UniqueFd folderFd, long token, std::string relative, const struct stat& st,
                       FolderWalkVisitor& visitor)
    : visitor_(&visitor), device_(st.st_dev), relative_(std::move(relative))
{
    Push(std::move(folderFd), st, token);
}

void FolderWalk::Push(UniqueFd fd, const struct stat& st, long token)
{
    Frame frame;
    frame.fd = std::move(fd);
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    frame.token = token;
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

bool FolderWalk::EnterChild(int parentFd, const std::string& name, long parentToken)
{
    UniqueFd fd(::openat(parentFd, name.c_str(), FolderFlags));
    if (!fd.Valid() && errno == EACCES)
        visitor_->Refused(parentToken, name);
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        return false;
    if (st.st_dev != device_ || OnStack(st.st_dev, st.st_ino))
        return false;
    const std::size_t before = relative_.size();
    Append(relative_, name);
    const long token = visitor_->Enter(fd.Get(), parentToken, name, relative_, st);
    if (token < 0) {
        relative_.resize(before);
        return false;
    }
    // Only the outer folders and the innermost one stay open.
    if (frames_.size() > KeptOpen)
        frames_.back().fd.Reset();
    Push(std::move(fd), st, token);
    return true;
}

void FolderWalk::List(Frame& frame)
{
    if (!frame.listing)
        frame.listing = ListFolder(frame.fd.Get());
    if (!frame.listing) {
        frame.listed = true;
        return;
    }
    const bool wantsEntries = visitor_->WantsEntries(frame.token);
    const std::size_t base = relative_.size();
    for (;;) {
        if (visitor_->Paused())
            return;
        const dirent* entry = ::readdir(frame.listing.get());
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (wantsEntries || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(frame.fd.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isFolder = S_ISDIR(st.st_mode);
            if (wantsEntries) {
                Append(relative_, name);
                visitor_->Visit(frame.token, relative_, st);
                relative_.resize(base);
            }
        }
        if (isFolder)
            frame.folders.emplace_back(name);
    }
    frame.listing.reset();
    frame.listed = true;
}

bool FolderWalk::Reopen(int childFd)
{
    Frame& parent = frames_.back();
    UniqueFd up(::openat(childFd, "..", FolderFlags));
    struct stat st {};
    if (!up.Valid() || ::fstat(up.Get(), &st) != 0 || st.st_dev != parent.device || st.st_ino != parent.inode)
        return false;
    parent.fd = std::move(up);
    return true;
}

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
            const std::string name = std::move(top.folders[top.next++]);
            if (EnterChild(top.fd.Get(), name, top.token))
                ++entered;
            continue;
        }
        const UniqueFd child = std::move(top.fd);
        frames_.pop_back();
        if (frames_.empty())
            break;
        if (!frames_.back().fd.Valid() && !Reopen(child.Get())) {
            // Moved meanwhile: what is left of the folders that were let go cannot be reached.
            while (!frames_.empty() && !frames_.back().fd.Valid())
                frames_.pop_back();
        }
        if (!frames_.empty())
            relative_.resize(frames_.back().relativeLength);
    }
    return true;
}

void ReportingVisitor::Report(std::uint32_t action, const std::string& relative)
{
    AddChange(*out, action, relative);
    room -= std::min(room, ChangeQueue::Cost(relative.size()));
}

} // namespace win::detail
