// Whether a file's identity still tells its contents: a file changed a moment ago could be
// written again within the same step of the file system's clock without its identity moving.

#include "platform/win/Win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Rule: settled once the change time lies more than the clock's step in the past; a step is
// two seconds for a stamp of whole seconds (a file system that keeps no finer time).
TEST(WinMapping, ContentsSettledOnceTheChangeTimeIsAStepBehind)
{
    constexpr long long ms = 1'000'000;
    constexpr long long second = 1000 * ms;
    const struct {
        const char* what;
        long long changedAgo; // ns before now; negative: in the future
        bool wholeSeconds;
        bool settled;
    } cases[] = {
        {"changed a second ago", second, false, true},
        {"changed a minute ago", 60 * second, false, true},
        {"changed later than now", -second, false, false},
        {"changed within this second, whole seconds", 0, true, false},
        {"changed three seconds ago, whole seconds", 3 * second, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        win::FileIdentity identity;
        identity.ChangedNs = NowNs() - c.changedAgo;
        if (c.wholeSeconds)
            identity.ChangedNs -= identity.ChangedNs % second;
        else if (identity.ChangedNs % second == 0)
            identity.ChangedNs -= 1;
        EXPECT_EQ(win::ContentsSettled(identity), c.settled);
    }
}
