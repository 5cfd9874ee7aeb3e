/*
 * Tests a byte-shifting cipher: a key is read as a shift from 1 to 255, encoding adds it to every
 * byte modulo 256, and decoding subtracts it. ShiftOf recovers the shift a key selects by encoding
 * one NUL byte, so the key table and the round-trip test compare against the cipher's own reading.
 * Further tests cover wrap-around, repeated coding, empty text and the component's key and text
 * properties. A recording subclass shows that EncodeText and DecodeText pass the whole text,
 * embedded NULs included, to the buffer overrides and let their exceptions through.
 */
#include "components/JvCipher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The expected shift for every key that is no usable number; its value comes from the component.
constexpr int D = JvCaesarDefaultShift;

// The shift a key selects shows as the coded form of a NUL byte.
int ShiftOf(const std::string& key)
{
    TJvCaesarCipher cipher;
    // Encoding byte 0 gives 0 + shift, so key "42" yields 42. The s literal keeps the NUL as a
    // one-byte text.
    return static_cast<unsigned char>(cipher.EncodeText(key, "\0"s)[0]);
}

std::string AllByteValues()
{
    std::string text;
    for (int c = 0; c < 256; ++c) {
        text += static_cast<char>(c);
    }
    return text;
}

} // namespace

TEST(JvCipher, DefaultShiftIsAValidShift)
{
    // The default must itself be a shift that the key rules accept.
    EXPECT_GE(JvCaesarDefaultShift, 1);
    EXPECT_LE(JvCaesarDefaultShift, 255);
}

// Rule: a key selects its number when it reads as a whole number from 1 to 255; every other
// key, and every key that is no number, selects the default shift D.
TEST(JvCipher, KeyReadingRules)
{
    struct Case {
        std::string key;
        int shift;
    };
    // Worked hexadecimal cases: "$FFFFFFFF" is the 32-bit pattern of -1, outside 1 to 255, so it
    // gives D. "-$FFFFFFFF" negates -1 to 1, and "-xFFFFFF01" negates -255 to 255. "-XFFFFFF00"
    // gives 256 and falls back to D. "  -$FFFFFFD7" is -(-41) = 41. "$000000001" has nine digits
    // but only one significant, so it reads as 1.
    const Case cases[] = {
        // decimal
        {"1", 1},
        {"42", 42},
        {"255", 255},
        {"7", 7},
        {"0", D},
        {"256", D},
        {"1000", D},
        {"2147483647", D},
        {"-5", D},
        {"-255", D},
        {"-2147483648", D},
        // out of 32-bit range is no number, never wrapped into 1 to 255
        {"2147483648", D},
        {"4294967297", D},
        {"-4294967295", D},
        {"99999999999999999999", D},
        // signs and blanks
        {"+7", 7},
        {"   7", 7},
        {"  +7", 7},
        {"7 ", D},
        {"+ 7", D},
        {"- 7", D},
        {"++7", D},
        {"-+7", D},
        {"+-7", D},
        {"+", D},
        {"-", D},
        {"", D},
        {"   ", D},
        {"\t7", D},
        {"\n7", D},
        {"7\t", D},
        {"7 7", D},
        // other characters
        {"7a", D},
        {"a7", D},
        {"1e2", D},
        {"1.0", D},
        {"DatabaseKey", D},
        // leading zeros, read as decimal
        {"007", 7},
        {"0255", 255},
        {"000000000000000000000000000000000000000255", 255},
        {"00x5", D},
        // hexadecimal markers, either case of digits
        {"$ff", 255},
        {"$FF", 255},
        {"xfF", 255},
        {"XFf", 255},
        {"0xff", 255},
        {"0XFF", 255},
        {"$1", 1},
        {"x10", 16},
        {"  $10", 16},
        {"+$10", 16},
        {"+0x2A", 42},
        {"$000000000000000000ff", 255},
        {"0x00000001", 1},
        {"$0", D},
        {"$100", D},
        // a marker without digits, or with anything else after it
        {"$", D},
        {"x", D},
        {"X", D},
        {"0x", D},
        {"0X", D},
        {"-$", D},
        {"$ 1", D},
        {"$1 ", D},
        {"$g", D},
        {"$1g", D},
        {"$$1", D},
        {"0x0x1", D},
        // 32-bit patterns: at most eight significant digits, taken as two's complement
        {"$FFFFFFFF", D},
        {"$80000000", D},
        {"$7FFFFFFF", D},
        {"$1FFFFFFFF", D},
        {"$000000001", 1},
        // "-" before a marker negates modulo 2^32
        {"-$FFFFFFFF", 1},
        {"-0xFFFFFFFE", 2},
        {"-xFFFFFF01", 255},
        {"-XFFFFFF00", D},
        {"-$1", D},
        {"-$80000000", D},
        {"-$1FFFFFFFF", D},
        {"  -$FFFFFFD7", 41},
        // only the part before the first NUL is read
        {"7\0abc"s, 7},
        {"$1\0x"s, 1},
        {"7\0"s, 7},
        {"\0"s "7", D},
        {" \0"s "7", D},
    };
    for (const Case& c : cases) {
        // The byte count is shown because a key with embedded NULs may print no differently from
        // its prefix.
        SCOPED_TRACE("key \"" + c.key + "\" (" + std::to_string(c.key.size()) + " bytes)");
        EXPECT_EQ(ShiftOf(c.key), c.shift);
    }
}

TEST(JvCipher, RoundTripOfEveryByteValueUnderSeveralKeys)
{
    // Embedded NULs, kept by the s suffix, check that coding covers the full length rather than
    // stopping at the first NUL.
    const std::string plain = AllByteValues() + "tail\0with\0NULs\0"s + AllByteValues();
    // The empty key and "DatabaseKey" select D, and "-$FFFFFFFF" selects 1.
    for (const std::string key : {"", "1", "255", "128", "DatabaseKey", "-$FFFFFFFF"}) {
        SCOPED_TRACE("key \"" + key + "\"");
        TJvCaesarCipher cipher;
        const std::string coded = cipher.EncodeText(key, plain);
        ASSERT_EQ(coded.size(), plain.size());
        // The expected shift comes from ShiftOf, so this test holds whatever value D has.
        const int shift = ShiftOf(key);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Each byte is shifted on its own, e.g. byte 250 under shift 10 becomes 4.
            ASSERT_EQ(static_cast<unsigned char>(coded[i]), (static_cast<unsigned char>(plain[i]) + shift) % 256)
                << "byte " << i;
        }
        EXPECT_EQ(cipher.DecodeText(key, coded), plain);
    }
}

TEST(JvCipher, ShiftWrapsAroundBothWays)
{
    TJvCaesarCipher cipher;
    // Under shift 10, 0xF6 (246) + 10 = 256 wraps to 0, 0xFA becomes 4 and 0xFF becomes 9.
    // Decoding 0x03 gives 249 (0xF9).
    EXPECT_EQ(cipher.EncodeText("10", "\xF6\xFA\xFF"s), "\x00\x04\x09"s);
    EXPECT_EQ(cipher.DecodeText("10", "\x00\x03\x09"s), "\xF6\xF9\xFF"s);
}

TEST(JvCipher, CodingTwiceShiftsTwice)
{
    TJvCaesarCipher cipher;
    // 'a' + 3 + 3 = 'g'. 1 + 200 + 200 = 401, which is 145 (0x91) modulo 256.
    EXPECT_EQ(cipher.EncodeText("3", cipher.EncodeText("3", "abc")), "ghi");
    EXPECT_EQ(cipher.EncodeText("200", cipher.EncodeText("200", "\x01"s)), "\x91"s);
}

TEST(JvCipher, EmptyTextStaysEmpty)
{
    TJvCaesarCipher cipher;
    EXPECT_EQ(cipher.EncodeText("5", ""), "");
    EXPECT_EQ(cipher.DecodeText("5", ""), "");
}

TEST(JvCipher, PropertiesUseTheComponentsOwnKey)
{
    TJvCaesarCipher cipher;
    // A fresh component is stored by default and holds an empty key and text.
    EXPECT_TRUE(cipher.ReadIsStored());
    EXPECT_EQ(cipher.Key(), "");
    EXPECT_EQ(cipher.Encoded(), "");
    EXPECT_EQ(cipher.ReadDecoded(), "");

    cipher.SetKey("2");
    // WriteDecoded stores the encoded form under the component's own key: 'a' + 2 = 'c'.
    cipher.WriteDecoded("abc");
    EXPECT_EQ(cipher.Encoded(), "cde");
    EXPECT_EQ(cipher.ReadDecoded(), "abc");

    cipher.SetEncoded("zzz");
    // Reading decodes the stored text: 'z' - 2 = 'x'.
    EXPECT_EQ(cipher.ReadDecoded(), "xxx");

    cipher.SetIsStored(false);
    EXPECT_FALSE(cipher.ReadIsStored());
}

namespace {

// A descendant that records what the text operations hand to it, and can fail.
class RecordingCipher : public TJvCustomCipher {
public:
    // nulAfterBuffer records whether the byte just past Count is 0.
    struct Call {
        std::string operation;
        std::string key;
        std::uint32_t count;
        bool nulAfterBuffer;
    };
    std::vector<Call> calls;
    bool fail = false;

    void DecodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) override
    {
        Record("decode", Key, Buffer, Count);
    }
    void EncodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) override
    {
        Record("encode", Key, Buffer, Count);
    }

private:
    void Record(const char* operation, const std::string& key, std::uint8_t* buffer, std::uint32_t count)
    {
        // buffer[count] is the byte after the counted ones; the first test below expects it to be
        // 0.
        calls.push_back({operation, key, count, buffer[count] == 0});
        // The failure is thrown before any byte changes.
        if (fail) {
            throw std::runtime_error("buffer operation failed");
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // XOR with 0x20 flips the case of ASCII letters and turns NUL into a blank; applied
            // twice, it restores the byte.
            buffer[i] ^= 0x20;
        }
    }
};

} // namespace

TEST(JvCipher, TextOperationsHandTheWholeTextToTheirBufferOperation)
{
    RecordingCipher cipher;
    // "aB\0c" becomes "Ab", a blank and "C". The literal is split because \x20C would be read as a
    // single hex escape.
    EXPECT_EQ(cipher.EncodeText("k1", "aB\0c"s), "Ab\x20" "C"s);
    EXPECT_EQ(cipher.DecodeText("k2", "xyz"), "XYZ");
    ASSERT_EQ(cipher.calls.size(), 2u);
    EXPECT_EQ(cipher.calls[0].operation, "encode");
    EXPECT_EQ(cipher.calls[0].key, "k1");
    // Count 4 includes the embedded NUL, so the whole length is passed, not just the part before
    // the NUL.
    EXPECT_EQ(cipher.calls[0].count, 4u);
    EXPECT_TRUE(cipher.calls[0].nulAfterBuffer);
    EXPECT_EQ(cipher.calls[1].operation, "decode");
    EXPECT_EQ(cipher.calls[1].key, "k2");
    EXPECT_EQ(cipher.calls[1].count, 3u);
}

TEST(JvCipher, FailureOfTheBufferOperationPassesToTheCaller)
{
    RecordingCipher cipher;
    cipher.fail = true;
    // The std::runtime_error from the buffer operation reaches the caller with its type unchanged.
    EXPECT_THROW(cipher.EncodeText("k", "text"), std::runtime_error);
    EXPECT_THROW(cipher.DecodeText("k", "text"), std::runtime_error);
}
