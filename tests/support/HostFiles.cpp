#include "tests/support/HostFiles.h"

#include <fstream>
#include <sstream>

std::optional<std::string> ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes)
{
    std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Utf16File(std::u16string_view text, bool littleEndian)
{
    std::string bytes;
    for (const char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}
