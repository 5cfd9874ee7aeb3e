#pragma once
// The fanotify backend of a watch: one mark covers a whole drive, which needs CAP_SYS_ADMIN
// (and CAP_DAC_READ_SEARCH to resolve the folder handles its events carry).

#include "platform/win/ChangeBackend.h"

#include <memory>
#include <string>
#include <system_error>

namespace win::detail {

// Watches the folder open as rootFd (which must outlive the backend) as config asks, until
// signals (which must outlive it too) say that the watch ends. Null when fanotify cannot serve
// it, with error and the failing step.
std::unique_ptr<Backend> CreateFanotifyBackend(int rootFd, WatchConfig config, const WatchSignals& signals,
                                               std::error_code& error, std::string& step);

} // namespace win::detail
