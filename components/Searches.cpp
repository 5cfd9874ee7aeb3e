#include "components/Searches.h"

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Everything one scan needs, as plain data: the scan runs under the mapping-fault guard,
// which leaves it by a long jump, so it must own nothing that needs destroying.
struct ScanContext {
    const std::uint8_t* buffer;
    std::int64_t length;
    const std::uint8_t* pattern;
    std::int64_t patternLength;
    const std::int32_t* skipTable;
    std::int32_t mismatchShift;
    const std::uint8_t* foldTable;
    std::int64_t position; // in and out
    std::int64_t result;
};

// Horspool's loop: the byte under the last pattern byte picks the advance; only where its
// key equals the last pattern byte's key (advance 0) are the other bytes compared.
template <bool Folded>
void ScanLoop(void* raw)
{
    ScanContext& c = *static_cast<ScanContext*>(raw);
    const std::uint8_t* const buffer = c.buffer;
    const std::uint8_t* const pattern = c.pattern;
    const std::uint8_t* const fold = c.foldTable;
    const std::int32_t* const skip = c.skipTable;
    const std::int64_t length = c.length;
    const std::int64_t head = c.patternLength - 1;
    std::int64_t position = c.position;

    c.result = -1;
    while (position < length) {
        const std::uint8_t last = buffer[position];
        const std::int32_t advance = skip[Folded ? fold[last] : last];
        if (advance != 0) {
            position += advance;
            continue;
        }
        const std::uint8_t* const alignment = buffer + (position - head);
        std::int64_t j = 0;
        if constexpr (Folded) {
            while (j < head && fold[pattern[j]] == fold[alignment[j]]) {
                ++j;
            }
        } else {
            while (j < head && pattern[j] == alignment[j]) {
                ++j;
            }
        }
        if (j == head) {
            c.result = position - head;
            c.position = position + c.patternLength;
            return;
        }
        position += c.mismatchShift;
    }
    c.position = position;
}

} // namespace

TBaseSearch::TBaseSearch(TComponent* Owner) : TComponent(Owner)
{
    BuildFoldTable();
}

TBaseSearch::~TBaseSearch()
{
    ClearBuffer();
}

void TBaseSearch::WriteCaseSensitive(bool Value)
{
    if (Value != caseSensitive_) {
        caseSensitive_ = Value;
        skipTableValid_ = false;
    }
}

void TBaseSearch::WritePattern(const std::string& Value)
{
    if (Value != pattern_) {
        pattern_ = Value;
        patternLength_ = static_cast<std::int64_t>(pattern_.size());
        skipTableValid_ = false;
    }
}

void TBaseSearch::SetBuffer(const std::uint8_t* Buffer, std::int32_t Length)
{
    ClearBuffer();
    if (Buffer != nullptr && Length >= 1) {
        bufferStart_ = Buffer;
        bufferLength_ = Length;
    }
}

void TBaseSearch::ClearBuffer()
{
    bufferStart_ = nullptr;
    bufferLength_ = 0;
    scanPosition_ = -1;
}

std::int32_t TBaseSearch::FirstMatch()
{
    scanPosition_ = patternLength_ - 1;
    return NextMatch();
}

std::int32_t TBaseSearch::NextMatch()
{
    if (!skipTableValid_) {
        BuildSkipTable();
    }
    if (patternLength_ == 0 || patternLength_ > bufferLength_) {
        scanPosition_ = bufferLength_;
        return -1;
    }
    // Before any FirstMatch on this buffer, or after the pattern grew, the position would
    // put the pattern's head before the buffer: begin at the first whole alignment instead.
    if (scanPosition_ < patternLength_ - 1) {
        scanPosition_ = patternLength_ - 1;
    }
    if (scanPosition_ >= bufferLength_) {
        scanPosition_ = bufferLength_;
        return -1;
    }
    return caseSensitive_ ? ScanExact() : ScanFolded();
}

void TBaseSearch::BuildFoldTable()
{
    for (int c = 0; c < 256; ++c) {
        foldTable_[c] = win::CharLowerByte(static_cast<std::uint8_t>(c));
    }
}

void TBaseSearch::BuildSkipTable()
{
    // A pattern longer than any buffer can hold is never searched; its distances would not
    // fit the table.
    if (patternLength_ == 0 || patternLength_ > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    const auto m = static_cast<std::int32_t>(patternLength_);
    const auto* p = reinterpret_cast<const std::uint8_t*>(pattern_.data());
    auto key = [this](std::uint8_t b) { return caseSensitive_ ? b : foldTable_[b]; };

    for (std::int32_t& entry : skipTable_) {
        entry = m;
    }
    for (std::int32_t j = 0; j < m - 1; ++j) {
        skipTable_[key(p[j])] = m - 1 - j;
    }
    mismatchShift_ = skipTable_[key(p[m - 1])];
    skipTable_[key(p[m - 1])] = 0;
    skipTableValid_ = true;
}

std::int32_t TBaseSearch::ScanExact()
{
    return Scan(false);
}

std::int32_t TBaseSearch::ScanFolded()
{
    return Scan(true);
}

std::int32_t TBaseSearch::Scan(bool folded)
{
    ScanContext context{bufferStart_,
                        bufferLength_,
                        reinterpret_cast<const std::uint8_t*>(pattern_.data()),
                        patternLength_,
                        skipTable_,
                        mismatchShift_,
                        foldTable_,
                        scanPosition_,
                        -1};
    // A mapped file that shrank under the scan ends it as if the file ended there.
    if (!win::RunGuardedAgainstMappingFault(folded ? &ScanLoop<true> : &ScanLoop<false>, &context)) {
        scanPosition_ = bufferLength_;
        return -1;
    }
    scanPosition_ = context.position;
    return static_cast<std::int32_t>(context.result);
}

TFileSearch::~TFileSearch()
{
    ReleaseFile();
}

void TFileSearch::WriteFilename(const std::string& Value)
{
    // Unmapping a view that worker threads have read costs a TLB flush on every CPU they ran
    // on, far more than a small search; a check assigns the same data file for each window.
    if (!filename_.empty() && Value == filename_ && win::RegularFileIdentity(Value) == identity_) {
        SetBuffer(view_.Data(), static_cast<std::int32_t>(view_.Size()));
        if (BufferStart() == nullptr)
            ReleaseFile();
        return;
    }
    ReleaseFile();
    if (Value.empty() || !win::FileExists(Value)) {
        return;
    }
    std::error_code error;
    const win::File file = win::File::OpenRead(Value, error);
    if (!file.Valid()) {
        return;
    }
    const std::optional<win::FileIdentity> identity = file.Identity(error);
    if (!identity || identity->Size <= 0 || identity->Size > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    win::MappedView view = win::MappedView::Map(file, static_cast<std::size_t>(identity->Size), error);
    if (!view.Valid()) {
        return;
    }
    SetBuffer(view.Data(), static_cast<std::int32_t>(identity->Size));
    // A descendant's SetBuffer may refuse the view; it is then unmapped on the way out.
    if (BufferStart() != nullptr) {
        view_ = std::move(view);
        filename_ = Value;
        identity_ = *identity;
    }
}

void TFileSearch::ReleaseFile()
{
    view_ = win::MappedView();
    filename_.clear();
    ClearBuffer();
}
