/*
 * Computes MD5 digests incrementally. AddBytes keeps a 64-bit bit count and a partial 64-byte
 * block, and passes each whole block to TransformBlock, which updates the four chaining words.
 * GetDigest pads a copy of the partial block and compresses it into digest_, which starts from
 * chain_, so the running state is left alone and more bytes may follow. DigestText turns the 16
 * digest bytes into hexadecimal, and AddFile streams a file through AddBytes in 64 KiB reads.
 * Reset must run before the first AddBytes; the TMD5 constructor does this.
 */
#include "components/Md5.h"

#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

#include <bit>
#include <cstring>
#include <memory>

namespace {

// Large reads: a read costs a system call, and hashing runs at the speed of reading.
constexpr std::size_t kReadBlockSize = 64 * 1024;

// The four round steps of RFC 1321. The message word and constant are added before the
// round function, whose inputs arrive last; G's two halves never share a bit, so they are
// added instead of or-ed and the half without b is ready early.
template <int S>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                  std::uint32_t t)
{
    // F takes bits of c where b has ones and bits of d where b has zeros; d ^ (b & (c ^ d)) gives
    // the same result with fewer operations than the and/or form.
    a = b + std::rotl(a + x + t + (d ^ (b & (c ^ d))), S);
}

template <int S>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                  std::uint32_t t)
{
    a = b + std::rotl(a + x + t + (c & ~d) + (b & d), S);
}

template <int S>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                  std::uint32_t t)
{
    a = b + std::rotl(a + x + t + (b ^ c ^ d), S);
}

template <int S>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                  std::uint32_t t)
{
    a = b + std::rotl(a + x + t + (c ^ (b | ~d)), S);
}

// The digest bytes and the length words are always written low byte first, whatever the host's
// byte order.
void StoreLittleEndian(std::uint32_t value, std::uint8_t* out)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

} // namespace

void TransformBlock(std::uint32_t (&chain)[4], const std::uint8_t* block)
{
    std::uint32_t x[16];
    // On a little-endian host the bytes already lie in word order, and memcpy reads block byte by
    // byte, so block need not be aligned.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(x, block, sizeof x);
    } else {
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = block + 4 * i;
            x[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                   std::uint32_t(p[3]) << 24;
        }
    }

    // The steps rotate roles, so a, d, c and b take turns as the word being replaced, matching the
    // argument order of each call.
    std::uint32_t a = chain[0];
    std::uint32_t b = chain[1];
    std::uint32_t c = chain[2];
    std::uint32_t d = chain[3];

    StepF<7>(a, b, c, d, x[0], 0xd76aa478);
    StepF<12>(d, a, b, c, x[1], 0xe8c7b756);
    StepF<17>(c, d, a, b, x[2], 0x242070db);
    StepF<22>(b, c, d, a, x[3], 0xc1bdceee);
    StepF<7>(a, b, c, d, x[4], 0xf57c0faf);
    StepF<12>(d, a, b, c, x[5], 0x4787c62a);
    StepF<17>(c, d, a, b, x[6], 0xa8304613);
    StepF<22>(b, c, d, a, x[7], 0xfd469501);
    StepF<7>(a, b, c, d, x[8], 0x698098d8);
    StepF<12>(d, a, b, c, x[9], 0x8b44f7af);
    StepF<17>(c, d, a, b, x[10], 0xffff5bb1);
    StepF<22>(b, c, d, a, x[11], 0x895cd7be);
    StepF<7>(a, b, c, d, x[12], 0x6b901122);
    StepF<12>(d, a, b, c, x[13], 0xfd987193);
    StepF<17>(c, d, a, b, x[14], 0xa679438e);
    StepF<22>(b, c, d, a, x[15], 0x49b40821);

    // Round two takes message words starting at index 1 and stepping by 5 modulo 16, so 1, 6, 11,
    // 0 and so on.
    StepG<5>(a, b, c, d, x[1], 0xf61e2562);
    StepG<9>(d, a, b, c, x[6], 0xc040b340);
    StepG<14>(c, d, a, b, x[11], 0x265e5a51);
    StepG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x[5], 0xd62f105d);
    StepG<9>(d, a, b, c, x[10], 0x02441453);
    StepG<14>(c, d, a, b, x[15], 0xd8a1e681);
    StepG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x[9], 0x21e1cde6);
    StepG<9>(d, a, b, c, x[14], 0xc33707d6);
    StepG<14>(c, d, a, b, x[3], 0xf4d50d87);
    StepG<20>(b, c, d, a, x[8], 0x455a14ed);
    StepG<5>(a, b, c, d, x[13], 0xa9e3e905);
    StepG<9>(d, a, b, c, x[2], 0xfcefa3f8);
    StepG<14>(c, d, a, b, x[7], 0x676f02d9);
    StepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

    // Round three starts at index 5 and steps by 3 modulo 16.
    StepH<4>(a, b, c, d, x[5], 0xfffa3942);
    StepH<11>(d, a, b, c, x[8], 0x8771f681);
    StepH<16>(c, d, a, b, x[11], 0x6d9d6122);
    StepH<23>(b, c, d, a, x[14], 0xfde5380c);
    StepH<4>(a, b, c, d, x[1], 0xa4beea44);
    StepH<11>(d, a, b, c, x[4], 0x4bdecfa9);
    StepH<16>(c, d, a, b, x[7], 0xf6bb4b60);
    StepH<23>(b, c, d, a, x[10], 0xbebfbc70);
    StepH<4>(a, b, c, d, x[13], 0x289b7ec6);
    StepH<11>(d, a, b, c, x[0], 0xeaa127fa);
    StepH<16>(c, d, a, b, x[3], 0xd4ef3085);
    StepH<23>(b, c, d, a, x[6], 0x04881d05);
    StepH<4>(a, b, c, d, x[9], 0xd9d4d039);
    StepH<11>(d, a, b, c, x[12], 0xe6db99e5);
    StepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
    StepH<23>(b, c, d, a, x[2], 0xc4ac5665);

    // Round four starts at index 0 and steps by 7 modulo 16.
    StepI<6>(a, b, c, d, x[0], 0xf4292244);
    StepI<10>(d, a, b, c, x[7], 0x432aff97);
    StepI<15>(c, d, a, b, x[14], 0xab9423a7);
    StepI<21>(b, c, d, a, x[5], 0xfc93a039);
    StepI<6>(a, b, c, d, x[12], 0x655b59c3);
    StepI<10>(d, a, b, c, x[3], 0x8f0ccc92);
    StepI<15>(c, d, a, b, x[10], 0xffeff47d);
    StepI<21>(b, c, d, a, x[1], 0x85845dd1);
    StepI<6>(a, b, c, d, x[8], 0x6fa87e4f);
    StepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x[6], 0xa3014314);
    StepI<21>(b, c, d, a, x[13], 0x4e0811a1);
    StepI<6>(a, b, c, d, x[4], 0xf7537e82);
    StepI<10>(d, a, b, c, x[11], 0xbd3af235);
    StepI<15>(c, d, a, b, x[2], 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x[9], 0xeb86d391);

    // The block's result is added to the incoming words rather than replacing them, and each sum
    // wraps modulo 2^32.
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
}

void TCustomMD5::Reset()
{
    // Without Reset a TCustomMD5 starts from zeroed words and does not produce MD5.
    chain_[0] = 0x67452301;
    chain_[1] = 0xefcdab89;
    chain_[2] = 0x98badcfe;
    chain_[3] = 0x10325476;
    bitCount_[0] = 0;
    bitCount_[1] = 0;
    fillCount_ = 0;
    needsFinishing_ = true;
}

void TCustomMD5::AddBytes(const void* data, std::uint32_t count)
{
    needsFinishing_ = true;

    // The bit count is kept modulo 2^64 in two words. A wrapped low sum smaller than before means
    // a carry, and count >> 29 adds the bits that count << 3 shifts out. For example, count
    // 0x20000000 adds 0 to the low word and 1 to the high word.
    const std::uint32_t low = bitCount_[0] + (count << 3);
    if (low < bitCount_[0]) {
        ++bitCount_[1];
    }
    bitCount_[0] = low;
    bitCount_[1] += count >> 29;
    // The count is updated before this return, yet an empty add still marks the cached digest as
    // stale.
    if (count == 0) {
        return;
    }

    const auto* in = static_cast<const std::uint8_t*>(data);
    // A held partial block is filled first. With 10 bytes held, room is 54: fewer new bytes are
    // only appended, otherwise 54 of them complete the block and it is compressed.
    if (fillCount_ > 0) {
        const std::uint32_t room = 64 - fillCount_;
        if (count < room) {
            std::memcpy(block_ + fillCount_, in, count);
            fillCount_ += count;
            return;
        }
        std::memcpy(block_ + fillCount_, in, room);
        TransformBlock(chain_, block_);
        fillCount_ = 0;
        in += room;
        count -= room;
    }
    // Whole blocks are compressed straight from the caller's memory, with no copy into block_.
    for (; count >= 64; count -= 64, in += 64) {
        TransformBlock(chain_, in);
    }
    if (count > 0) {
        std::memcpy(block_, in, count);
    }
    // At most 63 bytes stay held, so fillCount_ is below 64 between calls.
    fillCount_ = count;
}

void TCustomMD5::GetDigest(TMD5Digest& digest)
{
    // The finished words are cached in digest_, so repeated calls with no new bytes skip the
    // padding.
    if (needsFinishing_) {
        std::memcpy(digest_, chain_, sizeof digest_);
        std::uint8_t last[64];
        std::memcpy(last, block_, fillCount_);
        // fillCount_ is at most 63, so the 0x80 marker always fits in last.
        last[fillCount_] = 0x80;
        std::uint32_t used = fillCount_ + 1;
        // The final 8 bytes hold the bit count. If more than 56 bytes are used, the count does not
        // fit, so this block is zero-filled and compressed and the count goes into a fresh block
        // of zeros. For example, 60 held bytes give used 61 and need two blocks.
        if (used > 56) {
            std::memset(last + used, 0, 64 - used);
            TransformBlock(digest_, last);
            used = 0;
        }
        std::memset(last + used, 0, 56 - used);
        StoreLittleEndian(bitCount_[0], last + 56);
        StoreLittleEndian(bitCount_[1], last + 60);
        TransformBlock(digest_, last);
        needsFinishing_ = false;
    }
    for (int i = 0; i < 4; ++i) {
        StoreLittleEndian(digest_[i], digest.data() + 4 * i);
    }
}

std::string TCustomMD5::DigestText()
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    TMD5Digest digest;
    GetDigest(digest);
    std::string text(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The high nibble comes first, so byte 0xAB becomes "AB".
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    return text;
}

void TCustomMD5::AddFile(const std::string& fileName)
{
    // The read buffer lives on the heap and is left uninitialized, because only the bytes a read
    // reports are passed on.
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlockSize);
    std::error_code error;
    win::File file = win::File::OpenRead(fileName, error);
    if (!file.Valid()) {
        throw EFOpenError("Cannot open file " + fileName);
    }
    for (;;) {
        const long long got = file.Read(block.get(), kReadBlockSize, error);
        if (got > 0) {
            AddBytes(block.get(), static_cast<std::uint32_t>(got));
        }
        // Any result short of a full block ends the loop after its bytes, if there are any, have
        // been added. The error code is not examined.
        if (got != static_cast<long long>(kReadBlockSize)) {
            break;
        }
    }
}

std::string FileDigestText(const std::string& fileName)
{
    // The TMD5 constructor runs Reset, so the digest covers exactly the file's bytes, and
    // EFOpenError from AddFile passes through to the caller.
    TMD5 md5;
    md5.AddFile(fileName);
    return md5.DigestText();
}
