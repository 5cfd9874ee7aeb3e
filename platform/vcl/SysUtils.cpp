/*
 * Run-time helpers: error text for an errno value, splitting Windows-form paths after their last
 * backslash or colon, and integer formatting and parsing. TryStrToInt reads decimal text with a
 * signed 32-bit range check, or hexadecimal text as a raw 32-bit pattern.
 */
#include "platform/vcl/SysUtils.h"

#include <cstdint>
#include <cstring>

std::string SysErrorMessage(int errorCode)
{
    return std::strerror(errorCode);
}

namespace {
std::string::size_type FolderEnd(const std::string& path)
{
    // For example, in "C:\dir\a.txt" the last backslash is at index 6, so the folder part is
    // "C:\dir\" and the name is "a.txt". With no separator the folder part is empty.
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

namespace {
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool TryStrToInt(std::string_view text, int& value)
{
    text = text.substr(0, text.find('\0'));
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }
    if (pos == text.size())
        return false;
    if (hex) {
        std::uint32_t bits = 0;
        int significant = 0;
        for (; pos < text.size(); ++pos) {
            const int digit = HexDigit(text[pos]);
            // Leading zeros are not counted, so "$000000001" is read while nine significant digits
            // fail. At most eight digits keep the shifts within the 32 bits.
            if (digit < 0 || ((significant > 0 || digit != 0) && ++significant > 8))
                return false;
            bits = bits << 4 | static_cast<std::uint32_t>(digit);
        }
        if (negative)
            bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The limit is 2^31 so that "-2147483648" can be read: the magnitude may reach 2^31, and after
    // the sign is applied only a positive 2^31 is refused.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t number = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9')
            return false;
        number = number * 10 + (text[pos] - '0');
        if (number > limit)
            return false;
    }
    if (negative)
        number = -number;
    if (number >= limit)
        return false;
    value = static_cast<int>(number);
    return true;
}
