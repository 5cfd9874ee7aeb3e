// The test facilities of the change notification.

#include "platform/win/ChangeNotifyTesting.h"

#include "platform/win/ChangeWatch.h"
#include "platform/win/InotifyBackend.h"

#include <string>

namespace win {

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
    detail::waitingChangesLimit = bytes;
}

void FailNextChangeNotifyCall(ChangeNotifyCall call)
{
    if (call == ChangeNotifyCall::CreateIoCompletionPort)
        detail::failNextPort = true;
    else
        detail::failNextRead = true;
}

void HoldChangeReading(bool hold)
{
    detail::readingHeld = hold;
    for (const auto& watch : detail::OpenWatches())
        watch->Wake();
}

std::size_t InjectChangeCompletion(std::string_view windowsPath, std::string_view bytes)
{
    std::error_code error;
    const auto path = detail::RealFolder(windowsPath, nullptr, error);
    if (!path)
        return 0;
    std::size_t count = 0;
    for (const auto& watch : detail::OpenWatches()) {
        if (watch->HostPath() == *path) {
            watch->Inject(std::string(bytes));
            ++count;
        }
    }
    return count;
}

} // namespace win
