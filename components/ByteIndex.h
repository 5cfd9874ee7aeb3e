#pragma once
// An index of a buffer's bytes, folded to lower case through a table, that names the few
// places where a pattern of ShortestPattern bytes or more may begin, so that a search
// compares the bytes there instead of scanning them all.
//
// A key is the 8 folded bytes at one offset. Of every run of RunLength consecutive keys the
// index keeps the offset whose key hashes lowest (the leftmost of equal ones), and files the
// kept offsets by their key in lists of increasing offsets. A pattern of ShortestPattern bytes
// holds a whole run of keys; wherever it occurs, the buffer's run at that place holds the same
// keys, so its lowest lies at the same distance d from the pattern's start and was kept. The
// list of the pattern's lowest key, less d, therefore holds every offset where the pattern
// occurs, among others that only share the key or its list: a search must compare each.
// Varied bytes keep about one offset in 13, and the index takes about 0.4 bytes per byte of
// the buffer; bytes that repeat themselves keep more, and past one in DensestKept the index
// is given up, so that it never takes more than 1.1 bytes per byte and 1 MiB.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class TByteIndex {
public:
    static constexpr std::int64_t KeyLength = 8;
    static constexpr std::int64_t RunLength = 25;
    static constexpr std::int64_t ShortestPattern = KeyLength + RunLength - 1;
    static constexpr std::int64_t DensestKept = 4;

    // The offsets where a pattern may begin: each kept offset from First to Last, in
    // increasing order, less Shift.
    struct TCandidates {
        const std::uint32_t* First = nullptr;
        const std::uint32_t* Last = nullptr;
        std::int64_t Shift = 0;
        std::size_t Count() const { return static_cast<std::size_t>(Last - First); }
    };

    TByteIndex() = default;
    TByteIndex(const TByteIndex&) = delete;
    TByteIndex& operator=(const TByteIndex&) = delete;

    // Indexes length bytes (at most 2147483647) folded through fold, a table of 256 entries;
    // once only. The bytes may be a mapped file that shrinks meanwhile: every pass over them
    // is guarded, and a fault ends the build. False, and the index stays not ready, when the
    // bytes faulted, when stop was set, or when they repeat themselves too much. Large buffers
    // are indexed by a few threads at once. May throw std::bad_alloc.
    bool Build(const std::uint8_t* bytes, std::int64_t length, const std::uint8_t* fold, const std::atomic<bool>& stop);

    // True once a build has ended whole; from then on the index never changes, and any
    // number of threads may read it at once.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Waits while a build is under way, at most limit; true when the index is ready.
    bool WaitWhileBuilt(std::chrono::nanoseconds limit) const;

    // Of a ready index, for a pattern of ShortestPattern bytes or more: the shortest list
    // among those of the pattern's leading runs that holds all its occurrences. Reads no
    // byte of the buffer.
    TCandidates CandidatesOf(const std::uint8_t* pattern, std::int64_t length) const;

    // The index's own memory, in bytes.
    std::size_t MemoryBytes() const;

private:
    std::uint8_t fold_[256] = {};
    std::uint64_t lists_ = 0;
    // Offsets kept, list after list; list l spans [heads_[l], heads_[l + 1]).
    std::unique_ptr<std::uint32_t[]> heads_;
    std::unique_ptr<std::uint32_t[]> kept_;
    std::size_t keptCount_ = 0;
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_; // guards building_
    mutable std::condition_variable built_;
    bool building_ = false;
};
