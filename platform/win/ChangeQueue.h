#pragma once
// The queue of changes of one watch: what the backend has seen and no read has taken yet,
// kept as the records a read will receive. It holds bursts of hundreds of thousands of
// changes while the reader is busy, and its memory is bounded: the waiting changes, their
// names and the queue's own bookkeeping take at most MaxBytes (64 MiB). When more wait, they
// are dropped and the next read completes with byte count 0, as the system does when its
// buffer overflows.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_set>

namespace win::detail {

// The one way a host-relative name ("/"-separated host bytes) becomes the name of a record.
std::u16string HostRelativeToRecordName(std::string_view hostRelative);

class ChangeQueue {
public:
    static constexpr std::size_t MaxBytes = std::size_t{64} << 20;

    // A queue that keeps less, for tests.
    explicit ChangeQueue(std::size_t maxBytes = MaxBytes) : maxBytes_(maxBytes) {}

    void Add(std::uint32_t action, std::string_view hostName);
    // Changes were lost: everything waiting goes, and the next read says so.
    void MarkLost();
    // Part of the tree is not watched: the next read says so (byte count 0, ENOSPC).
    void MarkIncomplete() { incomplete_ = true; }
    bool Ready() const { return lost_ || incomplete_ || !items_.empty(); }
    // True once, for the read that is to say that the watch is incomplete.
    bool TakeIncomplete();

    // Writes as many records as fit into the buffer and returns the byte count; 0 when
    // changes were lost since the last read, or when the next record alone does not fit.
    std::uint32_t Fill(unsigned char* buffer, std::uint32_t length);

    // The memory the waiting changes take by the queue's own count, which is at least what
    // they take from the heap.
    std::size_t Bytes() const { return bytes_; }
    std::size_t Size() const { return items_.size(); }

private:
    // Names wait as host bytes, half what their records take; a read converts them.
    struct Item {
        std::string name;
        std::uint32_t action;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
        std::size_t operator()(const Item* item) const { return (*this)(item->name); }
    };
    struct SameName {
        using is_transparent = void;
        static std::string_view Of(std::string_view name) { return name; }
        static std::string_view Of(const Item* item) { return item->name; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return Of(a) == Of(b);
        }
    };

    static std::size_t Cost(std::size_t nameBytes);
    void Pop();

    std::deque<Item> items_;
    // The newest waiting record of each name, so that coalescing never jumps over another
    // action. Elements of a deque stay where they are when others are added or taken at the
    // ends, so the set may point to them.
    std::unordered_set<const Item*, NameHash, SameName> newest_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    bool lost_ = false;
    bool incomplete_ = false;
};

} // namespace win::detail
