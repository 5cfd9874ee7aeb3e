// The walks of folders that arrive in a watched tree, and the records of what arrives.

#include "platform/win/ArrivalWalks.h"

#include <cstdint>

namespace win::detail {

void ArrivalWalks::Add(std::unique_ptr<ReportingVisitor> visitor, FolderWalk walk, Changes& out)
{
    if (walk.Done())
        return;
    while (walks_.size() >= MaxWaiting) {
        VisitedWalk& oldest = walks_.front();
        oldest.visitor->out = &out;
        oldest.walk.Step(SIZE_MAX);
        walks_.pop_front();
    }
    walks_.push_back(VisitedWalk{std::move(visitor), std::move(walk)});
}

void ArrivalWalks::Continue(Changes& out, std::size_t maxFolders)
{
    while (!walks_.empty()) {
        VisitedWalk& next = walks_.front();
        next.visitor->out = &out;
        const bool done = next.walk.Step(maxFolders);
        next.visitor->out = nullptr;
        if (!done)
            return;
        walks_.pop_front();
    }
}


void ReportCreatedFile(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st)
{
    if (S_ISREG(st.st_mode) && (filter & FILE_NOTIFY_CHANGE_LAST_WRITE) && (st.st_size > 0 || st.st_nlink > 1))
        AddChange(out, FILE_ACTION_MODIFIED, relative);
}

void ReportArrivedEntry(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st,
                        bool movedIn)
{
    const bool folder = S_ISDIR(st.st_mode);
    if (filter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME))
        AddChange(out, FILE_ACTION_ADDED, relative);
    if (S_ISREG(st.st_mode) && ((st.st_size > 0 && (filter & WriteBits)) ||
                                (movedIn && (filter & FILE_NOTIFY_CHANGE_LAST_WRITE))))
        AddChange(out, FILE_ACTION_MODIFIED, relative);
}

} // namespace win::detail
