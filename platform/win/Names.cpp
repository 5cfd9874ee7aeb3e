// Host names in Windows form and back.
//
// Windows-form paths give "\" and ":" the meaning of separators and "*" and "?" that of
// wildcards; a host name may hold any of them. Each such byte is carried by a private-use
// character (U+F000 plus the byte, in UTF-8), and a private-use character of that kind that
// the host name holds itself is quoted by U+F000, so that every host name has exactly one
// Windows form and comes back from it unchanged.

#include "platform/win/Win.h"

#include <array>
#include <optional>

namespace win {
namespace {

constexpr std::string_view Specials = "\\:*?";

// U+F000 + c as UTF-8: EF 80|81 (0x80 + (c & 0x3F)).
constexpr std::array<char, 3> Carrier(unsigned char c)
{
    return {static_cast<char>(0xEF), static_cast<char>(0x80 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

constexpr std::array<char, 3> Quote = Carrier(0);

bool StartsWith(std::string_view text, std::size_t at, const std::array<char, 3>& sequence)
{
    return text.size() - at >= 3 && text[at] == sequence[0] && text[at + 1] == sequence[1]
        && text[at + 2] == sequence[2];
}

// The special byte whose carrier starts at text[at], if any.
std::optional<char> CarriedAt(std::string_view text, std::size_t at)
{
    for (char c : Specials)
        if (StartsWith(text, at, Carrier(static_cast<unsigned char>(c))))
            return c;
    return std::nullopt;
}

// True when a carrier or the quote itself starts at text[at].
bool PrivateAt(std::string_view text, std::size_t at)
{
    return StartsWith(text, at, Quote) || CarriedAt(text, at).has_value();
}

void Append(std::string& out, const std::array<char, 3>& sequence)
{
    out.append(sequence.data(), sequence.size());
}

} // namespace

std::string WindowsName(std::string_view hostName)
{
    std::string out;
    out.reserve(hostName.size());
    for (std::size_t i = 0; i < hostName.size();) {
        const char c = hostName[i];
        if (Specials.find(c) != std::string_view::npos) {
            Append(out, Carrier(static_cast<unsigned char>(c)));
            ++i;
        } else if (PrivateAt(hostName, i)) {
            Append(out, Quote);
            out.append(hostName.substr(i, 3));
            i += 3;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string HostName(std::string_view windowsName)
{
    std::string out;
    out.reserve(windowsName.size());
    for (std::size_t i = 0; i < windowsName.size();) {
        if (StartsWith(windowsName, i, Quote) && PrivateAt(windowsName, i + 3)) {
            out.append(windowsName.substr(i + 3, 3));
            i += 6;
        } else if (const auto carried = CarriedAt(windowsName, i)) {
            out += *carried;
            i += 3;
        } else {
            out += windowsName[i];
            ++i;
        }
    }
    return out;
}

} // namespace win
