#pragma once
// Tests that run once on each backend of the change notification.
//
//     INSTANTIATE_TEST_SUITE_P(Backends, Suite, AllBackends(), BackendName);
//     void SetUp() override
//     {
//         if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
//             GTEST_SKIP() << *reason;
//     }

#include "platform/win/ChangeNotify.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

inline auto AllBackends()
{
    return testing::Values(win::ChangeBackend::Inotify, win::ChangeBackend::Fanotify);
}

namespace win {
// Test output names the backend.
inline void PrintTo(ChangeBackend backend, std::ostream* out)
{
    *out << (backend == ChangeBackend::Fanotify ? "fanotify" : "inotify");
}
} // namespace win

inline std::string BackendName(const testing::TestParamInfo<win::ChangeBackend>& info)
{
    return testing::PrintToString(info.param);
}

// Selects the backend for watches of the tree at windowsRoot; why it cannot be used by this
// process (fanotify needs rights a test run may lack), if it cannot.
inline std::optional<std::string> UseBackend(win::ChangeBackend backend, const std::string& windowsRoot)
{
    win::SetChangeBackend(backend);
    std::string reason;
    if (backend == win::ChangeBackend::Fanotify && !win::FanotifyUsable(windowsRoot, reason))
        return "fanotify cannot be used by this process: " + reason;
    return std::nullopt;
}
