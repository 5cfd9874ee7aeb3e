#pragma once
// One version of a file, mapped read-only once and shared by every search of it, with the
// index of its bytes built on a thread of its own. A version is a file in one state: which
// file the name leads to, of which size, and bytes that nobody has changed since it was
// opened, as the kernel's events of the file tell (win::ContentWatch), never its times alone.
// A file written, cut or replaced is another version, found and mapped anew, while the
// searches that still hold the old one keep it until they move on; the last of them releases
// it. One view for all also spares the unmapping of a view after each use: unmapping a view
// that worker threads have read costs a TLB flush on every CPU they ran on, far more than a
// small search.

#include "components/ByteIndex.h"
#include "platform/win/Win.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TIndexedFile {
    struct Key {};

public:
    using TFoldTable = std::array<std::uint8_t, 256>;

    // The version the Windows-form path leads to now, with its index folded through fold:
    // the one that searches already hold, or else the file mapped anew. Null when the path
    // names no regular file of 1 to 2147483647 bytes that can be opened and mapped; a file
    // under a lease is waited for as a check's read waits for it, once for each state of the
    // file. Any thread may call it.
    static std::shared_ptr<TIndexedFile> Open(const std::string& windowsPath, const TFoldTable& fold);

    TIndexedFile(Key, const win::FileIdentity& identity, win::ContentWatch watch, win::MappedView view,
                 const TFoldTable& fold);
    // Ends the build early and waits for it.
    ~TIndexedFile();
    TIndexedFile(const TIndexedFile&) = delete;
    TIndexedFile& operator=(const TIndexedFile&) = delete;

    const win::FileIdentity& Identity() const { return identity_; }
    const TFoldTable& Fold() const { return fold_; }
    const std::uint8_t* Data() const { return view_.Data(); }
    std::int32_t Size() const { return static_cast<std::int32_t>(view_.Size()); }
    // Not ready while it is built, and for good when the bytes could not be indexed.
    const TByteIndex& Index() const { return index_; }

    // True while the bytes are still those of this version: no change of them has ended since
    // it was opened, and none is under way where that can be known.
    bool Current() const { return watch_.Unchanged(); }
    // The path was found to lead to this version again. The build begins at the first such
    // moment at which the version is current; an index is answered from only while it is.
    void Seen();

    // Waits until the build has ended, at most limit; true when the index is ready.
    bool WaitForIndex(std::chrono::milliseconds limit);
    // How long the build took; zero until it has ended whole.
    std::chrono::nanoseconds BuildTime();

private:
    void Build();

    const win::FileIdentity identity_;
    const win::ContentWatch watch_;
    const win::MappedView view_;
    const TFoldTable fold_;
    TByteIndex index_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_; // guards what follows
    std::condition_variable ended_;
    bool started_ = false;
    bool finished_ = false;
    std::chrono::nanoseconds buildTime_{0};
    std::thread builder_;
};
