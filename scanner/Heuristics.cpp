#include "scanner/Heuristics.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t BlockSize = 1024;
// Reads from the file are larger than the blocks handed out; each read is cut into blocks.
constexpr std::size_t ReadSize = 256 * 1024;

[[noreturn]] void RaiseInOutError(const std::error_code& error)
{
    throw EInOutError(SysErrorMessage(error.value()), error.value());
}

// Hands out the file's bytes block by block. Each block lies in memory right after the last
// (pattern length - 1) bytes handed out before it, so a match that straddles two blocks is
// seen whole.
class BlockReader {
public:
    BlockReader(win::File& file, std::size_t carry)
        : file_(file), carry_(carry), buffer_(std::make_unique_for_overwrite<unsigned char[]>(carry + ReadSize))
    {
    }

    // The next block, empty at the end of the data; messages are handled after every block
    // taken, the empty last one included.
    bool NextBlock()
    {
        freshData_ = pos_ == end_;
        if (freshData_)
            Refill();
        blockBegin_ = pos_;
        pos_ = std::min(end_, pos_ + BlockSize);
        consumedBefore_ = consumed_;
        consumed_ += pos_ - blockBegin_;
        Application->ProcessMessages();
        return pos_ != blockBegin_;
    }

    // Where a match that ends inside the current block can begin at the earliest.
    const unsigned char* SearchBegin() const
    {
        return buffer_.get() + blockBegin_ - std::min<std::size_t>(carry_, blockBegin_ - keptFrom_);
    }
    const unsigned char* BlockEnd() const { return buffer_.get() + pos_; }
    // True when the current block is the first of a new read; the read ends at DataEnd.
    bool FreshData() const { return freshData_; }
    const unsigned char* DataEnd() const { return buffer_.get() + end_; }
    // File offset of a byte in the buffer.
    std::uint64_t OffsetOf(const unsigned char* p) const
    {
        const auto blockStart = buffer_.get() + blockBegin_;
        return consumedBefore_ - static_cast<std::uint64_t>(blockStart - p);
    }

private:
    void Refill()
    {
        // Keep the tail of what was handed out in front of the new data.
        const std::size_t keep = std::min(carry_, end_ - keptFrom_);
        std::memmove(buffer_.get() + carry_ - keep, buffer_.get() + end_ - keep, keep);
        keptFrom_ = carry_ - keep;
        std::error_code error;
        const long long got = file_.Read(buffer_.get() + carry_, ReadSize, error);
        if (got < 0)
            RaiseInOutError(error);
        pos_ = carry_;
        end_ = carry_ + static_cast<std::size_t>(got);
    }

    win::File& file_;
    const std::size_t carry_;
    // Not cleared: only what was read is ever looked at, and a check reads every file once
    // per pattern line.
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t keptFrom_ = 0;  // first byte in the buffer that belongs to the file
    std::size_t blockBegin_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumedBefore_ = 0;  // file offset of the current block
    std::uint64_t consumed_ = 0;
    bool freshData_ = false;
};

} // namespace

std::int32_t FindTextInFile(const std::string& Pattern, const std::string& FileName)
{
    if (Pattern.empty())
        return -1;

    std::error_code error;
    win::File file = win::File::OpenRead(FileName, error);
    if (!file.Valid())
        RaiseInOutError(error);

    // Each read is searched once, as a whole, for its first match; the blocks are then handed
    // out up to the one in which that match ends, handling messages after each as before.
    BlockReader reader(file, Pattern.size() - 1);
    const unsigned char* match = nullptr;
    while (reader.NextBlock()) {
        if (reader.FreshData()) {
            const unsigned char* const begin = reader.SearchBegin();
            const std::string_view data(reinterpret_cast<const char*>(begin),
                                        static_cast<std::size_t>(reader.DataEnd() - begin));
            const std::size_t at = data.find(Pattern);
            match = at == std::string_view::npos ? nullptr : begin + at;
        }
        if (match != nullptr && match + Pattern.size() <= reader.BlockEnd()) {
            const std::uint64_t offset = reader.OffsetOf(match);
            return static_cast<std::int32_t>(
                std::min<std::uint64_t>(offset, std::numeric_limits<std::int32_t>::max()));
        }
    }
    return -1;
}
