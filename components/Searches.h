#pragma once
// Boyer-Moore-Horspool search of a byte pattern in a buffer, byte-exact or with both sides
// folded to lower case, and its form over a whole file mapped read-only. Results are 0-based
// offsets of matches found greedily from the left without overlap; -1 when there is none.

#include "platform/vcl/Classes.h"
#include "platform/win/Win.h"

#include <cstdint>
#include <string>

class TBaseSearch : public TComponent {
public:
    explicit TBaseSearch(TComponent* Owner = nullptr);
    ~TBaseSearch() override;

    // Published properties.
    bool CaseSensitive() const { return caseSensitive_; }
    void WriteCaseSensitive(bool Value);
    const std::string& Pattern() const { return pattern_; }
    void WritePattern(const std::string& Value);

    // The buffer is the caller's and must outlive its use; a null pointer or a count below 1
    // leaves no buffer.
    virtual void SetBuffer(const std::uint8_t* Buffer, std::int32_t Length);
    void ClearBuffer();

    std::int32_t FirstMatch();
    std::int32_t NextMatch();

protected:
    const std::uint8_t* BufferStart() const { return bufferStart_; }

    void BuildFoldTable();
    void BuildSkipTable();
    std::int32_t ScanExact();
    std::int32_t ScanFolded();

private:
    std::int32_t Scan(bool folded);

    // The scan position is kept as the offset from the buffer start of the byte under the
    // last pattern byte; it may run past the buffer end, which a pointer must not. -1 while
    // no search has begun on the current buffer.
    std::int64_t scanPosition_ = -1;
    std::string pattern_;
    std::int64_t patternLength_ = 0;
    bool skipTableValid_ = false;
    bool caseSensitive_ = false;
    std::int32_t mismatchShift_ = 0;
    std::int32_t skipTable_[256] = {};
    std::uint8_t foldTable_[256] = {};
    const std::uint8_t* bufferStart_ = nullptr;
    std::int32_t bufferLength_ = 0;
};

class TFileSearch : public TBaseSearch {
public:
    using TBaseSearch::TBaseSearch;
    ~TFileSearch() override;

    // The mapped file's name (Windows-form path); empty whenever nothing is mapped.
    const std::string& Filename() const { return filename_; }
    // Releases the current file and maps the named one whole as the buffer. A missing or
    // empty file, a folder, a file that cannot be opened or mapped and a file of 2 GiB or more
    // leave nothing mapped. The same name again sees the file as it is now: while the name
    // still leads to the mapped file, unchanged, the view is kept and only the buffer set
    // anew, since it shows those very bytes; any other file or state is mapped anew.
    void WriteFilename(const std::string& Value);
    void ReleaseFile();

private:
    std::string filename_;
    win::MappedView view_;
    win::FileIdentity identity_; // of the mapped file, when it was mapped
};
