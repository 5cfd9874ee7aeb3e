// Host names in the UTF-16 of the change records, and back.

#include "platform/win/ChangeNotify.h"

#include <string>
#include <string_view>

namespace win {


// Decodes the host bytes as UTF-8 one sequence at a time: ASCII bytes map straight to the same
// unit, each valid sequence becomes one code point (one or two UTF-16 units), and every other byte
// becomes an escape of its own.
std::u16string HostNameToWide(std::string_view hostName)
{
    std::u16string out;
    out.reserve(hostName.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(hostName[i]); };
    const auto continuation = [&](std::size_t i) { return i < hostName.size() && (byte(i) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < hostName.size()) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, so
        // every escaped byte comes back as itself.
        std::size_t length = 0;
        char32_t code = 0;
        // The lead byte fixes the length and its payload bits; 0xC0, 0xC1 and 0xF5 upward never
        // get a length, so they fall to the escape. For "é", C3 A9: length 2, code 0x03, then
        // (0x03 << 6) | 0x29 = 0xE9.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        }
        bool valid = length != 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if (!continuation(i + k)) {
                valid = false;
                break;
            }
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (valid) {
            // length is at least 2 here, so the second byte exists; these limits on it rule out
            // overlong three- and four-byte forms, encoded surrogates after ED and code points
            // above U+10FFFF after F4.
            const unsigned char second = byte(i + 1);
            if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
                (b == 0xF4 && second > 0x8F))
                valid = false;
        }
        if (!valid) {
            // Only the lead byte is escaped and the walk resumes at the next byte, so a stray 0xFF
            // becomes U+DCFF; escaped bytes are always 0x80 or more, which keeps them in U+DC80 to
            // U+DCFF.
            out += static_cast<char16_t>(0xDC00 + b);
            ++i;
            continue;
        }
        // Split into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto put = [&](char32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate followed by a low one is rejoined into one code point and written as
        // four bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';
        } else {
            put(unit);
        }
    }
    return out;
}


} // namespace win
