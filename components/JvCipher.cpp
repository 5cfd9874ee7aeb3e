#include "components/JvCipher.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a key text as a signed 32-bit whole number: leading blanks, at most one sign, then
// decimal digits or a hexadecimal marker ("$", "x", "X", "0x", "0X") with hexadecimal digits,
// running to the end of the text. Hexadecimal digits form a 32-bit pattern (at most eight
// significant digits) taken as two's complement; a "-" negates it modulo 2^32.
std::optional<std::int32_t> ReadKeyNumber(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == n) {
        return std::nullopt;
    }

    if (hex) {
        std::uint32_t value = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int digit = HexDigitValue(text[i]);
            if (digit < 0) {
                return std::nullopt;
            }
            if ((significant > 0 || digit != 0) && ++significant > 8) {
                return std::nullopt;
            }
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        if (negative) {
            value = 0u - value;
        }
        return static_cast<std::int32_t>(value);
    }

    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value >= kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::uint8_t CaesarShift(const std::string& key)
{
    const std::optional<std::int32_t> number = ReadKeyNumber(key);
    if (!number || *number < 1 || *number > 255) {
        return JvCaesarDefaultShift;
    }
    return static_cast<std::uint8_t>(*number);
}

// Each byte moves by shift modulo 256; decoding moves it back by the same amount.
void ShiftBytes(std::uint8_t* buffer, std::uint32_t count, std::uint8_t shift)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<std::uint8_t>(buffer[i] + shift);
    }
}

using BufferOperation = void (TJvCustomCipher::*)(const std::string&, std::uint8_t*, std::uint32_t);

// Hands the whole text to the buffer operation in place; a text longer than one count can
// describe goes in consecutive pieces, so no byte is left uncoded.
std::string CodeText(TJvCustomCipher& cipher, BufferOperation operation, const std::string& key,
                     const std::string& value)
{
    std::string result = value;
    auto* bytes = reinterpret_cast<std::uint8_t*>(result.data());
    std::size_t left = result.size();
    while (left > 0) {
        const std::uint32_t piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(left, std::numeric_limits<std::uint32_t>::max()));
        (cipher.*operation)(key, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    return result;
}

} // namespace

TJvCustomCipher::TJvCustomCipher(TComponent* Owner) : TJvComponent(Owner) {}

std::string TJvCustomCipher::EncodeText(const std::string& Key, const std::string& Value)
{
    return CodeText(*this, &TJvCustomCipher::EncodeBuffer, Key, Value);
}

std::string TJvCustomCipher::DecodeText(const std::string& Key, const std::string& Value)
{
    return CodeText(*this, &TJvCustomCipher::DecodeBuffer, Key, Value);
}

std::string TJvCustomCipher::ReadDecoded()
{
    return DecodeText(key_, encoded_);
}

void TJvCustomCipher::WriteDecoded(const std::string& Value)
{
    encoded_ = EncodeText(key_, Value);
}

void TJvCaesarCipher::DecodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count)
{
    if (Count == 0) {
        return;
    }
    ShiftBytes(Buffer, Count, static_cast<std::uint8_t>(256 - CaesarShift(Key)));
}

void TJvCaesarCipher::EncodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count)
{
    if (Count == 0) {
        return;
    }
    ShiftBytes(Buffer, Count, CaesarShift(Key));
}
