#pragma once
// The inotify backend of a watch: works for every process, one inotify watch per folder.

#include "platform/win/ChangeBackend.h"

#include <atomic>
#include <memory>
#include <system_error>

namespace win::detail {

// Watches the folder open as rootFd (which must outlive the backend) as config asks. A
// subtree watch stops at other file systems; its folders below the root are watched by the
// backend's pending work. Null with error when the root itself cannot be watched.
std::unique_ptr<Backend> CreateInotifyBackend(int rootFd, WatchConfig config, const WatchSignals& signals,
                                              std::error_code& error);

// For tests: the most watches a backend adds before it fails as the system does at its limit
// (ENOSPC); negative for no such limit.
extern std::atomic<int> inotifyWatchLimitForTests;

} // namespace win::detail
