#include "platform/vcl/SysUtils.h"

#include <cstring>

std::string SysErrorMessage(int errorCode)
{
    return std::strerror(errorCode);
}

namespace {
std::string::size_type FolderEnd(const std::string& path)
{
    const auto pos = path.find_last_of("\\:");
    return pos == std::string::npos ? 0 : pos + 1;
}
} // namespace

std::string ExtractFilePath(const std::string& path)
{
    return path.substr(0, FolderEnd(path));
}

std::string ExtractFileName(const std::string& path)
{
    return path.substr(FolderEnd(path));
}

std::string IntToStr(long long value)
{
    return std::to_string(value);
}
