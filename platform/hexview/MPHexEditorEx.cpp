#include "platform/hexview/MPHexEditorEx.h"

#include "platform/win/Win.h"

#include <algorithm>

void TMPHexEditorEx::LoadFromFile(const std::string& FileName)
{
    size_ = 0;
    selStart_ = 0;
    selEnd_ = -1;

    std::error_code error;
    win::File file = win::File::OpenRead(FileName, error);
    if (!file.Valid())
        throw EFOpenError("Cannot open file " + FileName);

    // Read to the end rather than trusting a size, as the file may change while it is read.
    // The buffer is kept from file to file, so a file that fits it is read by one call: a
    // short read of a regular file is its end.
    if (data_.size() < MinimumBuffer)
        data_.resize(MinimumBuffer);
    for (;;) {
        const long long got = file.Read(data_.data() + size_, data_.size() - size_, error);
        if (got < 0) {
            size_ = 0;
            throw EFOpenError("Cannot open file " + FileName);
        }
        size_ += static_cast<std::size_t>(got);
        if (size_ < data_.size())
            break;
        data_.resize(data_.size() * 2);
    }
}

void TMPHexEditorEx::LoadFromBuffer(const unsigned char* Data, std::size_t Count)
{
    selStart_ = 0;
    selEnd_ = -1;
    if (data_.size() < Count)
        data_.resize(Count);
    std::copy_n(Data, Count, data_.begin());
    size_ = Count;
}

void TMPHexEditorEx::SetSelStart(std::int64_t a)
{
    if (a < 0 || a >= DataSize())
        throw EMPHException("Selection start out of range: " + std::to_string(a));
    selStart_ = a;
    selEnd_ = -1;
}

void TMPHexEditorEx::SetSelEnd(std::int64_t b)
{
    if (b < -1 || b >= DataSize())
        throw EMPHException("Selection end out of range: " + std::to_string(b));
    selEnd_ = b;
}

std::string TMPHexEditorEx::SelectionAsHex() const
{
    if (selEnd_ < 0 || size_ == 0)
        return {};
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto first = static_cast<std::size_t>(std::min(selStart_, selEnd_));
    const auto last = static_cast<std::size_t>(std::max(selStart_, selEnd_));
    std::string text;
    text.reserve((last - first + 1) * 2);
    for (std::size_t i = first; i <= last; ++i) {
        text += digits[data_[i] >> 4];
        text += digits[data_[i] & 0x0F];
    }
    return text;
}
