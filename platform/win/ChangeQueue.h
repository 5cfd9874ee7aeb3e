#pragma once
// The queue of changes of one watch: what the backend has seen and no read has taken yet,
// kept as the records a read will receive. It is bounded: when more changes wait than it
// keeps, they are dropped and the next read completes with byte count 0, as the system does
// when its buffer overflows.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace win::detail {

// The one way a host-relative name ("/"-separated host bytes) becomes the name of a record.
std::u16string HostRelativeToRecordName(std::string_view hostRelative);

class ChangeQueue {
public:
    void Add(std::uint32_t action, const std::string& hostName);
    void MarkLost();
    bool Ready() const { return lost_ || !items_.empty(); }

    // Writes as many records as fit into the buffer and returns the byte count; 0 when
    // changes were lost since the last read, or when the next record alone does not fit.
    std::uint32_t Fill(unsigned char* buffer, std::uint32_t length);

private:
    struct Item {
        std::uint32_t action;
        std::u16string name;
        std::uint64_t seq;
    };
    struct Last {
        std::uint64_t seq;
        std::uint32_t action;
    };

    void Pop();

    std::deque<Item> items_;
    // The newest queued record of each name, so that coalescing never jumps over another action.
    std::unordered_map<std::u16string, Last> last_;
    std::uint64_t nextSeq_ = 0;
    std::size_t bytes_ = 0;
    bool lost_ = false;
};

} // namespace win::detail
