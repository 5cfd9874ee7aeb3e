// The walk that makes up for changes a watch could not see.

#include "platform/win/CatchUpWalk.h"

#include <algorithm>
#include <ctime>

namespace win::detail {

bool ChangedSince(const struct stat& st, std::int64_t sinceNs)
{
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return S_ISREG(st.st_mode) && std::max(ns(st.st_mtim), ns(st.st_ctim)) >= sinceNs;
}

void CatchUpWalk::Ask(std::int64_t sinceNs)
{
    if (walk_) {
        again_ = std::min(again_.value_or(sinceNs), sinceNs);
        return;
    }
    Start(sinceNs);
}

void CatchUpWalk::Start(std::int64_t sinceNs)
{
    walk_.reset();
    if (auto walk = start_(sinceNs))
        walk_.emplace(std::move(*walk));
}

void CatchUpWalk::Continue(Changes& out, std::size_t room, std::size_t maxFolders)
{
    if (!walk_ && again_) {
        const std::int64_t since = *again_;
        again_.reset();
        Start(since);
    }
    if (!walk_)
        return;
    walk_->visitor->out = &out;
    walk_->visitor->room = room;
    const bool done = walk_->walk.Step(maxFolders);
    walk_->visitor->out = nullptr;
    if (done)
        walk_.reset();
}

} // namespace win::detail
