#pragma once
// The queue of changes of one watch: what the backend has seen and no read has taken yet,
// kept as the records a read will receive. It holds bursts of hundreds of thousands of
// changes while the reader is busy, and its memory is bounded: the waiting changes, their
// names and the queue's own bookkeeping take at most MaxBytes (64 MiB). A change that finds no
// room is refused, and what waits stays: the watch then makes up for it (CatchUpWalk).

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

    // False when the change finds no room: it is not kept.
    bool Add(std::uint32_t action, std::string_view hostName);
    // What the next reads are to say, each once, before the records that wait: changes were
    // lost (byte count 0, ENOBUFS), part of the tree is not watched for want of watches
    // (ENOSPC), or for want of the right to read it (EACCES).
    enum Notice : unsigned { Lost = 1, Incomplete = 2, Unreadable = 4 };
    void Mark(Notice notice) { notices_ |= notice; }
    // The status of the next notice, taken; 0 when there is none.
    int TakeNotice();
    bool Ready() const { return notices_ != 0 || !items_.empty(); }

    // Writes as many records as fit into the buffer and returns the byte count; 0 when the
    // next record alone does not fit (it is dropped).
    std::uint32_t Fill(unsigned char* buffer, std::uint32_t length);

    // The memory the waiting changes take by the queue's own count, which is at least what
    // they take from the heap.
    std::size_t Bytes() const { return bytes_; }
    std::size_t Size() const { return items_.size(); }
    // The room changes found by a walk may take: they fill the queue up to half, so that the
    // events that come meanwhile still find room.
    std::size_t RoomForFound() const { return bytes_ < maxBytes_ / 2 ? maxBytes_ / 2 - bytes_ : 0; }

    // What one waiting change of a name of so many bytes takes, by the queue's count.
    static std::size_t Cost(std::size_t nameBytes);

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

    void Pop();

    std::deque<Item> items_;
    // The newest waiting record of each name, so that coalescing never jumps over another
    // action. Elements of a deque stay where they are when others are added or taken at the
    // ends, so the set may point to them.
    std::unordered_set<const Item*, NameHash, SameName> newest_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    unsigned notices_ = 0;
};

} // namespace win::detail
