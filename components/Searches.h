#pragma once
// Boyer-Moore-Horspool search of a byte pattern in a buffer, byte-exact or with both sides
// folded to lower case, and its form over a whole file mapped read-only. Results are 0-based
// offsets of matches found greedily from the left without overlap; -1 when there is none.
// Where an index of the buffer's bytes serves (see ByteIndex.h), it gives the same results
// by comparing only the places it names, so that a lookup costs about the same whatever the
// size of the file.

#include "components/ByteIndex.h"
#include "platform/vcl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

class TIndexedFile;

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
    const std::uint8_t* FoldTable() const { return foldTable_; }
    // An index of the current buffer's bytes, folded through this search's fold table, that
    // lives while the buffer is set; a new buffer drops it. Once it is ready, a search it can
    // serve is answered from it, with the very results of the whole search.
    void UseIndex(const TByteIndex* index);
    // True when the index answers the current pattern, false when the whole scan does: the
    // index is not ready, the pattern is shorter than it serves, or it names too many places.
    bool IndexAnswers();

    void BuildFoldTable();
    void BuildSkipTable();
    std::int32_t ScanExact();
    std::int32_t ScanFolded();

private:
    std::int32_t Scan(bool folded);
    std::int32_t ScanIndexed();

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
    const TByteIndex* index_ = nullptr;
    // Where the current pattern may occur, by the index; valid while the pattern and the
    // index stay.
    TByteIndex::TCandidates candidates_;
    bool candidatesValid_ = false;
};

class TFileSearch : public TBaseSearch {
public:
    using TBaseSearch::TBaseSearch;
    ~TFileSearch() override;

    // The mapped file's name (Windows-form path); empty whenever nothing is mapped.
    const std::string& Filename() const { return filename_; }
    // Releases the current file and takes the named one whole as the buffer. A missing or
    // empty file, a folder, a file that cannot be opened or mapped and a file of 2 GiB or more
    // leave nothing mapped. The same name again sees the file as it is now. The file is
    // searched as the version it is at this moment (which file, and unchanged since): every
    // search of that version shares one view of it and one index of its bytes (see
    // TIndexedFile), and any other file or state is another version.
    void WriteFilename(const std::string& Value);
    void ReleaseFile();

    // True when searches of the mapped file are answered from the index of its bytes, which
    // is built in the background once the file has stood unchanged for a moment. The results
    // are the same either way.
    bool Indexed() const;

private:
    void TakeFile();

    std::string filename_;
    std::shared_ptr<TIndexedFile> file_;
};
