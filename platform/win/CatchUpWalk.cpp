// The walk that makes up for changes a watch could not see, and the times it goes by.

#include "platform/win/CatchUpWalk.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <utility>

namespace win::detail {
namespace {

std::int64_t Ns(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool TimesSince(const struct stat& st, std::int64_t sinceNs)
{
    // The later of the content and status change times counts, so a change of status alone also
    // makes the entry new.
    return std::max(Ns(st.st_mtim), Ns(st.st_ctim)) >= sinceNs;
}

// Entries of the folder whose times are looked at, besides its own.
constexpr int SampledEntries = 32;

} // namespace

bool ChangedSince(const struct stat& st, std::int64_t sinceNs)
{
    return S_ISREG(st.st_mode) && TimesSince(st, sinceNs);
}

bool WalkedWholeSince(const struct stat& folder, std::int64_t sinceNs)
{
    return S_ISDIR(folder.st_mode) && TimesSince(folder, sinceNs);
}

bool FoundSince(const struct stat& st, std::int64_t sinceNs, bool whole)
{
    return S_ISREG(st.st_mode) && (whole || TimesSince(st, sinceNs));
}

void CatchUpWalk::Ask(std::int64_t sinceNs)
{
    if (walk_) {
        // While a walk runs, a new ask is only remembered. It is merged with any earlier ask by
        // taking the oldest time, so one more walk afterwards covers them all.
        again_ = std::min(again_.value_or(sinceNs), sinceNs);
        return;
    }
    Start(sinceNs);
}

void CatchUpWalk::Start(std::int64_t sinceNs)
{
    walk_.reset();
    // The start is moved back by the margin, so a later walk from startedNs_ also covers changes
    // stamped just before this one began.
    startedNs_ = ClockNs(CLOCK_REALTIME) - signals_.marginNs.load();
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
    // When the walk lost its place, another walk is asked for from when this one began, merged
    // with any waiting ask by the earlier time.
    if (std::exchange(walk_->visitor->placeLost, false))
        again_ = std::min(again_.value_or(startedNs_), startedNs_);
    if (done)
        walk_.reset();
}

std::int64_t TimeGranularityNs(long fileSystemType, const std::vector<std::int64_t>& timesNs)
{
    constexpr long Fat = 0x4d44;          // vfat and msdos
    constexpr long ExFat = 0x2011BAB0;
    constexpr std::int64_t TwoSeconds = 2'000'000'000;
    constexpr std::array<std::int64_t, 11> Steps = {TwoSeconds, 1'000'000'000, 100'000'000, 10'000'000, 1'000'000,
                                                    100'000,    10'000,        1'000,       100,        10, 1};
    std::int64_t known = 1;
    // FAT and exFAT stamp times no finer than two seconds, so finer steps are not tried for them.
    if (fileSystemType == Fat || fileSystemType == ExFat)
        known = TwoSeconds;
    for (const std::int64_t step : Steps) {
        if (step <= known)
            break;
        // Steps are tried coarsest first, and the first that divides every time wins. For example,
        // 1500000000 and 3000000000 ns fail 2 s and 1 s, and return 100 ms.
        if (std::all_of(timesNs.begin(), timesNs.end(), [step](std::int64_t t) { return t % step == 0; }))
            return step;
    }
    return known;
}

std::int64_t TimeGranularityNs(int folderFd)
{
    struct statfs fs {};
    // A failed fstatfs leaves the type at 0, which matches neither FAT kind, so only the sampled
    // times decide.
    const long type = ::fstatfs(folderFd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
    // Each kind of time by itself: a file system may stamp one coarser than the other.
    std::vector<std::int64_t> modified, changed;
    const auto take = [&](const struct stat& st) {
        modified.push_back(Ns(st.st_mtim));
        changed.push_back(Ns(st.st_ctim));
    };
    struct stat st {};
    if (::fstat(folderFd, &st) == 0)
        take(st);
    if (const Listing listing = ListFolder(folderFd)) {
        int sampled = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                take(st);
            // The count includes entries whose status could not be read, so a large folder costs a
            // bounded number of calls.
            if (++sampled == SampledEntries)
                break;
        }
    }
    // Without a time seen, nothing shows the step: the coarsest is assumed.
    if (modified.empty())
        return 2'000'000'000;
    // The coarser of the two results is returned, so no comparison assumes more precision than
    // either kind of time has.
    return std::max(TimeGranularityNs(type, modified), TimeGranularityNs(type, changed));
}

} // namespace win::detail
