/*
 * Builds paths beside the running program, writes bytes as hexadecimal text, and codes or decodes
 * texts with the Caesar coder under DatabaseKey, as the data files hold them.
 */
#include "scanner/DataFiles.h"

#include "components/JvCipher.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"

std::string DataFilePath(std::string_view name)
{
    return ExtractFilePath(Application->ExeName()) + std::string(name);
}

std::string HexText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High digit from the upper four bits: byte 0x3A gives '3' then 'A'.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string CodedText(const std::string& plain)
{
    return TJvCaesarCipher().EncodeText(DatabaseKey, plain);
}

std::string PlainText(const std::string& coded)
{
    return TJvCaesarCipher().DecodeText(DatabaseKey, coded);
}
