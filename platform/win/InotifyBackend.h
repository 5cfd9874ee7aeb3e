#pragma once
// The inotify backend of a watch: works for every process, one inotify watch per folder.

#include "platform/win/ChangeBackend.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace win::detail {

// Watches root (a host path on device) as config asks; a subtree watch stops at other file
// systems and gives up adding folders once stop is set. Null with error when the root
// cannot be watched.
std::unique_ptr<Backend> CreateInotifyBackend(const std::string& root, dev_t device, WatchConfig config,
                                              const std::atomic<bool>& stop, std::error_code& error);

} // namespace win::detail
