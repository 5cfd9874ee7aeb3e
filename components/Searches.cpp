#include "components/Searches.h"

#include "components/IndexedFile.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <chrono>
#include <limits>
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

// True when the first count bytes of pattern and bytes are the same, folded or not.
template <bool Folded>
bool SameBytes(const std::uint8_t* pattern, const std::uint8_t* bytes, std::int64_t count, const std::uint8_t* fold)
{
    std::int64_t j = 0;
    if constexpr (Folded) {
        while (j < count && fold[pattern[j]] == fold[bytes[j]])
            ++j;
    } else {
        while (j < count && pattern[j] == bytes[j])
            ++j;
    }
    return j == count;
}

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
        if (SameBytes<Folded>(pattern, buffer + (position - head), head, fold)) {
            c.result = position - head;
            c.position = position + c.patternLength;
            return;
        }
        position += c.mismatchShift;
    }
    c.position = position;
}

// The same results from the places an index names: the lowest of them at or after the
// first alignment the scan position allows whose bytes are the pattern's, under the same key.
struct IndexedScanContext {
    const std::uint8_t* buffer;
    std::int64_t length;
    const std::uint8_t* pattern;
    std::int64_t patternLength;
    const std::uint8_t* foldTable;
    TByteIndex::TCandidates candidates;
    std::int64_t position; // in and out, as the scan's
    std::int64_t result;
};

template <bool Folded>
void IndexedScanLoop(void* raw)
{
    IndexedScanContext& c = *static_cast<IndexedScanContext*>(raw);
    const std::uint8_t* const fold = c.foldTable;
    const std::int64_t m = c.patternLength;
    const std::int64_t from = c.position - (m - 1);
    c.result = -1;
    for (const std::uint32_t* at = std::lower_bound(c.candidates.First, c.candidates.Last, from + c.candidates.Shift);
         at != c.candidates.Last; ++at) {
        const std::int64_t start = *at - c.candidates.Shift;
        if (start + m > c.length)
            break;
        if (SameBytes<Folded>(c.pattern, c.buffer + start, m, fold)) {
            c.result = start;
            // Where the whole scan rests after this match.
            c.position = start + 2 * m - 1;
            return;
        }
    }
    c.position = c.length;
}

// An index answers while it names few places: a few dozen, or one place in WholeScanShare of
// the buffer's bytes. Past that, comparing them all would cost about as much as the whole scan.
constexpr std::int64_t FewPlaces = 64;
constexpr std::int64_t WholeScanShare = 16;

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
        candidatesValid_ = false;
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
    UseIndex(nullptr);
}

void TBaseSearch::UseIndex(const TByteIndex* index)
{
    index_ = bufferStart_ != nullptr ? index : nullptr;
    candidatesValid_ = false;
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
    // An index under way soon answers, and whole scans meanwhile would slow its build: a
    // search waits for it about as long as its whole scan would take (a nanosecond a byte).
    if (index_ != nullptr && !index_->Ready() && patternLength_ >= TByteIndex::ShortestPattern)
        index_->WaitWhileBuilt(std::chrono::nanoseconds(bufferLength_));
    if (IndexAnswers())
        return ScanIndexed();
    return caseSensitive_ ? ScanExact() : ScanFolded();
}

bool TBaseSearch::IndexAnswers()
{
    if (index_ == nullptr || patternLength_ < TByteIndex::ShortestPattern || !index_->Ready())
        return false;
    if (!candidatesValid_) {
        candidates_ = index_->CandidatesOf(reinterpret_cast<const std::uint8_t*>(pattern_.data()), patternLength_);
        candidatesValid_ = true;
    }
    return static_cast<std::int64_t>(candidates_.Count()) <= std::max(FewPlaces, bufferLength_ / WholeScanShare);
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

std::int32_t TBaseSearch::ScanIndexed()
{
    IndexedScanContext context{bufferStart_,
                               bufferLength_,
                               reinterpret_cast<const std::uint8_t*>(pattern_.data()),
                               patternLength_,
                               foldTable_,
                               candidates_,
                               scanPosition_,
                               -1};
    // The bytes compared are the mapped file's, as the whole scan's are.
    if (!win::RunGuardedAgainstMappingFault(caseSensitive_ ? &IndexedScanLoop<false> : &IndexedScanLoop<true>,
                                            &context)) {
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
    // The same name still leading to the same version keeps it (one look at the file): a
    // check assigns the same data file for each window.
    if (file_ && Value == filename_ && win::RegularFileIdentity(Value) == file_->Identity() && file_->Current()) {
        file_->Seen();
        TakeFile();
        if (BufferStart() == nullptr)
            ReleaseFile();
        return;
    }
    ReleaseFile();
    if (Value.empty())
        return;
    TIndexedFile::TFoldTable fold;
    std::copy(FoldTable(), FoldTable() + fold.size(), fold.begin());
    file_ = TIndexedFile::Open(Value, fold);
    if (!file_)
        return;
    TakeFile();
    // A descendant's SetBuffer may refuse the view; it is then let go.
    if (BufferStart() == nullptr) {
        ReleaseFile();
        return;
    }
    filename_ = Value;
}

void TFileSearch::TakeFile()
{
    SetBuffer(file_->Data(), file_->Size());
    UseIndex(&file_->Index());
}

void TFileSearch::ReleaseFile()
{
    ClearBuffer();
    file_.reset();
    filename_.clear();
}

bool TFileSearch::Indexed() const
{
    return file_ != nullptr && file_->Index().Ready() && file_->Current();
}
