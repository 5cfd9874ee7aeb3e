// The walks of folders that arrive in a watched tree, and the records of what arrives.

#include "platform/win/ArrivalWalks.h"

#include <algorithm>
#include <cstdint>

namespace win::detail {

bool ArrivalWalks::Step(VisitedWalk& walk, Changes& out, std::size_t room, std::size_t maxFolders)
{
    // The visitor writes into out and counts down room as it records. Both are set only for this
    // step, and out is cleared afterwards, so nothing reaches out between steps.
    walk.visitor->out = &out;
    walk.visitor->room = room;
    const bool done = walk.walk.Step(maxFolders);
    walk.visitor->out = nullptr;
    // What moved under the walk is walked again at its new place, from the events of the move.
    walk.visitor->placeLost = false;
    // What the visitor used is charged to the shared room_, which never goes below zero. For
    // example, room 100 with 30 left charges 70.
    const std::size_t used = room - walk.visitor->room;
    room_ -= std::min(room_, used);
    return done;
}

void ArrivalWalks::Start(VisitedWalk walk, Changes& out, std::size_t maxFolders)
{
    if (walk.walk.Done())
        return;
    // A new walk gets at least FirstStepRoom even when room_ is spent, so its first records follow
    // the event that started it.
    if (Step(walk, out, std::max(room_, FirstStepRoom), maxFolders))
        return;
    if (walks_.size() >= MaxWaiting) {
        AddLost(out);
        return;
    }
    walks_.push_back(std::move(walk));
}

void ArrivalWalks::Keep(VisitedWalk walk)
{
    if (!walk.walk.Done())
        walks_.push_back(std::move(walk));
}

bool ArrivalWalks::Holds(long token) const
{
    return std::any_of(walks_.begin(), walks_.end(), [token](const VisitedWalk& w) { return w.walk.Holds(token); });
}

void ArrivalWalks::Continue(Changes& out, std::size_t maxFolders)
{
    while (!walks_.empty() && room_ > 0) {
        // A walk that stops short, for lack of room or folders, stays at the front and ends this
        // round, which keeps the walks in order.
        if (!Step(walks_.front(), out, room_, maxFolders))
            return;
        walks_.pop_front();
    }
}


void ReportCreatedFile(Changes& out, std::uint32_t filter, const std::string& relative, const struct stat& st)
{
    // st_nlink above 1 catches a hard link to an existing file even when that file is empty.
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
