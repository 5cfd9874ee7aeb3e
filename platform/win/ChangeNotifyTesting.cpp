// The test facilities of the change notification.

#include "platform/win/ChangeNotifyTesting.h"

#include "platform/win/ChangeWatch.h"
#include "platform/win/InotifyBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace win {

// Counts directories as the watches the registry still holds that are not closed, so a handle that
// is closed or freed no longer counts.
ChangeNotifyObjects OpenChangeNotifyObjects()
{
    ChangeNotifyObjects objects;
    objects.directories = static_cast<int>(detail::OpenWatches().size());
    objects.ports = detail::openPorts.load();
    return objects;
}

std::size_t LostChangeCompletions()
{
    return detail::lostCompletions.load();
}

std::size_t ChangeEventsRead()
{
    return detail::eventsRead.load();
}

void LimitInotifyWatches(int watches)
{
    detail::inotifyWatchLimitForTests = watches;
}

void LimitWaitingChanges(std::size_t bytes)
{
    // Read once when a watch is constructed, so only watches created afterwards get this limit; 0
    // falls back to ChangeQueue::MaxBytes.
    detail::waitingChangesLimit = bytes;
}

void FailNextChangeNotifyCall(ChangeNotifyCall call)
{
    switch (call) {
    case ChangeNotifyCall::CreateIoCompletionPort:
        detail::failNextPort = true;
        break;
    case ChangeNotifyCall::ReadDirectoryChanges:
        detail::failNextRead = true;
        break;
    case ChangeNotifyCall::WaitForChanges:
        detail::failNextWait = true;
        // A worker waiting already waits again, and that wait fails.
        for (const auto& watch : detail::OpenWatches())
            watch->Wake();
        break;
    }
}

void HoldChangeReading(bool hold)
{
    // Each wake makes the worker return from its wait and read the flag again; while held, it only
    // completes reads from what already waits.
    detail::readingHeld = hold;
    for (const auto& watch : detail::OpenWatches())
        watch->Wake();
}

namespace {

std::vector<std::shared_ptr<detail::ChangeWatch>> WatchesOf(std::string_view windowsPath)
{
    std::vector<std::shared_ptr<detail::ChangeWatch>> watches;
    std::error_code error;
    // A folder that cannot be resolved yields no watches, so the wait reports false and the
    // injection reports 0.
    const auto path = detail::RealFolder(windowsPath, nullptr, error);
    if (!path)
        return watches;
    for (auto& watch : detail::OpenWatches()) {
        if (watch->HostPath() == *path)
            watches.push_back(std::move(watch));
    }
    return watches;
}

} // namespace

bool WaitUntilChangeWatchSetUp(std::string_view windowsPath, std::chrono::milliseconds timeout)
{
    // One deadline for all watches, so the whole wait stays within the timeout rather than one
    // timeout per watch.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto watches = WatchesOf(windowsPath);
    for (const auto& watch : watches) {
        if (!watch->AwaitSetUp(deadline))
            return false;
    }
    // With no matching watch the loop passes trivially, so emptiness must be checked apart.
    return !watches.empty();
}

std::size_t InjectChangeCompletion(std::string_view windowsPath, std::string_view bytes)
{
    const auto watches = WatchesOf(windowsPath);
    for (const auto& watch : watches)
        watch->Inject(std::string(bytes));
    return watches.size();
}

} // namespace win
