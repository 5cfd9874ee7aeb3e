#pragma once
// Text coders: a coded text has the length of its plain text and is made by a buffer
// operation that a descendant supplies. TJvCaesarCipher shifts every byte by one amount
// modulo 256: the key text's number when the text (up to a NUL) reads as a whole number
// from 1 to 255, otherwise JvCaesarDefaultShift.

#include "platform/vcl/Classes.h"

#include <cstdint>
#include <string>

using TJvComponent = TComponent;

// The shift used whenever the key text does not read as a whole number from 1 to 255.
// Every coded text of both programs and of their data files is made with it, so it must
// never change.
inline constexpr int JvCaesarDefaultShift = 42;

class TJvCustomCipher : public TJvComponent {
public:
    explicit TJvCustomCipher(TComponent* Owner = nullptr);

    std::string EncodeText(const std::string& Key, const std::string& Value);
    std::string DecodeText(const std::string& Key, const std::string& Value);

    // Published properties.
    const std::string& Key() const { return key_; }
    void SetKey(const std::string& Value) { key_ = Value; }
    const std::string& Encoded() const { return encoded_; }
    void SetEncoded(const std::string& Value) { encoded_ = Value; }
    std::string ReadDecoded();
    void WriteDecoded(const std::string& Value);
    // Also decides whether Key and Encoded are stored with the owning form.
    bool ReadIsStored() const { return isStored_; }
    void SetIsStored(bool Value) { isStored_ = Value; }

    // Change Count bytes of Buffer in place under the key text.
    virtual void DecodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) = 0;
    virtual void EncodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) = 0;

private:
    std::string encoded_;
    std::string key_;
    bool isStored_ = true;
};

class TJvCaesarCipher : public TJvCustomCipher {
public:
    using TJvCustomCipher::TJvCustomCipher;

    void DecodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) override;
    void EncodeBuffer(const std::string& Key, std::uint8_t* Buffer, std::uint32_t Count) override;
};
