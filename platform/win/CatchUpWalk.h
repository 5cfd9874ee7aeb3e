#pragma once
// The walk that makes up for changes a watch could not see, and the times it goes by.

#include "platform/win/FolderWalk.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace win::detail {

// True for a regular file whose change or modification time is at or after sinceNs
// (CLOCK_REALTIME): its content or its name may have changed since. The change time follows
// every write, link and rename, and no program can set it back.
bool ChangedSince(const struct stat& st, std::int64_t sinceNs);

// The rule of the way back after a loss, for a folder below the watched one: walked whole
// (every regular file below it reported) when its own change or modification time is at or
// after sinceNs. A file's times do not move when a folder above it is renamed or moved in,
// made readable or swapped; the folder's own times do, and so do those of the folder it
// lands in.
bool WalkedWholeSince(const struct stat& folder, std::int64_t sinceNs);

// Whether an entry met by that walk is reported as modified.
bool FoundSince(const struct stat& st, std::int64_t sinceNs, bool whole);

// The walk that makes up for the changes a watch could not see (events the kernel dropped,
// changes its queue had no room for): the tree is walked for the regular files changed since
// the moment its record of changes was last whole, by the rule above, and each is reported as
// modified. It reports no more than the room it is given, so a large tree is fed to the queue
// as the reads make room. Asked again while it runs, it walks the tree once more when it is
// over, for the files changed since the earliest moment it was asked for meanwhile, so that
// what was lost in the folders it had walked already is found too. When it lost its place in
// the tree (a folder moved, swapped or removed under it) it walks the tree once more for what
// changed since it began, less the margin of signals: a folder moved meanwhile has its times,
// or those of the folder it went to, past that moment, and so is walked whole.
class CatchUpWalk {
public:
    // Makes the walk of the tree that reports the files changed since sinceNs; nullopt when
    // there is nothing to walk.
    using Starter = std::function<std::optional<VisitedWalk>(std::int64_t sinceNs)>;
    CatchUpWalk(Starter start, const WatchSignals& signals) : start_(std::move(start)), signals_(signals) {}

    void Ask(std::int64_t sinceNs);
    bool Active() const { return walk_.has_value() || again_.has_value(); }
    // Goes on until maxFolders folders have been entered or the changes reported take room.
    void Continue(Changes& out, std::size_t room, std::size_t maxFolders);

private:
    void Start(std::int64_t sinceNs);

    Starter start_;
    const WatchSignals& signals_;
    std::optional<VisitedWalk> walk_;
    std::int64_t startedNs_ = 0; // the walk under way began, less the margin
    std::optional<std::int64_t> again_;
};

// The coarsest step in which the file system of the open folder stamps file times, found
// without writing anything: at least the step its type is known to use (vfat and exFAT stamp
// in 2 s steps), and for the modification times and for the change times of the folder and of
// its first entries, each kind by itself, at least the largest of the steps from 1 ns to 2 s
// that divides every one. A file system stamps only multiples of its step, so the times never
// show a finer one than it uses; a coarser one (times put back by a tool) only widens the
// margin.
std::int64_t TimeGranularityNs(int folderFd);
// The step of one kind of time, from the file system's type (statfs f_type) and the times of
// that kind seen on it, in nanoseconds.
std::int64_t TimeGranularityNs(long fileSystemType, const std::vector<std::int64_t>& timesNs);

} // namespace win::detail
