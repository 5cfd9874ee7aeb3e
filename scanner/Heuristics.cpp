/*
 * Finds a pattern in a byte buffer, or in a file read as the per-file check reads it. Pending
 * application messages are handled as often as a reader of 1024-byte blocks would handle them.
 */
#include "scanner/Heuristics.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"
#include "scanner/ScanForm.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t BlockSize = 1024;

} // namespace

std::int32_t FindTextInBuffer(const std::string& Pattern, std::span<const unsigned char> Data)
{
    if (Pattern.empty())
        return -1;
    // The whole is searched at once; the blocks are then handed out up to the one in which the
    // match ends, handling messages after each as a block reader would.
    const std::string_view data(reinterpret_cast<const char*>(Data.data()), Data.size());
    const std::size_t at = data.find(Pattern);
    const bool found = at != std::string_view::npos;
    const std::size_t end = found ? at + Pattern.size() : data.size();
    // Rounds up to whole blocks, adding one for the final empty read when there is no match: a
    // match ending at byte 1500 gives 2 blocks, and 3000 bytes without a match give 3 + 1 = 4.
    const std::size_t blocks = (end + BlockSize - 1) / BlockSize + (found ? 0 : 1);
    for (std::size_t i = 0; i < blocks; ++i)
        Application->ProcessMessages();
    if (!found)
        return -1;
    return static_cast<std::int32_t>(std::min<std::size_t>(at, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t FindTextInFile(const std::string& Pattern, const std::string& FileName)
{
    if (Pattern.empty())
        return -1;
    constexpr auto limit = static_cast<std::size_t>(CheckSizeLimit);
    // Left uninitialised at the size limit: the count that ReadFile returns bounds the search, so
    // bytes past it are never examined.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(limit);
    win::FoundFile found;
    std::error_code error;
    const auto count = win::ReadFile(FileName, std::span<unsigned char>(buffer.get(), limit), found, error);
    if (!count)
        throw EInOutError(SysErrorMessage(error.value()), error.value());
    return FindTextInBuffer(Pattern, std::span<const unsigned char>(buffer.get(), *count));
}
