/*
 * Reads a file's size through the platform layer as a signed 64-bit count.
 */
#include "platform/jcl/JclFileUtils.h"

#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

std::int64_t GetSizeOfFile(const std::string& FileName)
{
    std::error_code error;
    const std::optional<std::uint64_t> size = win::FileSize64(FileName, error);
    // An empty result means the query failed, and error then holds the system's code.
    if (!size)
        throw EOSError(SysErrorMessage(error.value()), error.value());
    return static_cast<std::int64_t>(*size);
}
