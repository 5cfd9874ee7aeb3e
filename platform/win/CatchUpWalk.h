#pragma once
// The walk that makes up for changes a watch could not see.

#include "platform/win/FolderWalk.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace win::detail {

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

} // namespace win::detail
