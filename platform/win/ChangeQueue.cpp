// The queue of changes waiting for a read, and the records it writes into a read's buffer.

#include "platform/win/ChangeQueue.h"

#include "platform/win/ChangeNotify.h"

#include <algorithm>
#include <cstring>

namespace win::detail {
namespace {

// What the layer keeps for reads that have not been issued yet (record bytes).
constexpr std::size_t MaxQueuedBytes = std::size_t{1} << 20;

std::size_t RecordSize(std::size_t units)
{
    return FileNameOffset + 2 * units;
}

std::size_t AlignUp4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

void Store32(unsigned char* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

std::u16string HostRelativeToRecordName(std::string_view hostRelative)
{
    std::string windowsName(hostRelative);
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    return HostNameToWide(windowsName);
}

void ChangeQueue::Add(std::uint32_t action, const std::string& hostName)
{
    std::u16string name = HostRelativeToRecordName(hostName);
    // A burst of writes to one file, waiting for the same read, is one modification.
    if (action == FILE_ACTION_MODIFIED) {
        const auto last = last_.find(name);
        if (last != last_.end() && last->second.action == FILE_ACTION_MODIFIED)
            return;
    }
    bytes_ += AlignUp4(RecordSize(name.size()));
    if (bytes_ > MaxQueuedBytes) {
        MarkLost();
        return;
    }
    const std::uint64_t seq = nextSeq_++;
    last_[name] = Last{seq, action};
    items_.push_back(Item{action, std::move(name), seq});
}

void ChangeQueue::MarkLost()
{
    items_.clear();
    last_.clear();
    bytes_ = 0;
    lost_ = true;
}

std::uint32_t ChangeQueue::Fill(unsigned char* buffer, std::uint32_t length)
{
    if (lost_) {
        lost_ = false;
        return 0;
    }
    std::size_t end = 0;
    std::size_t previous = 0;
    bool any = false;
    while (!items_.empty()) {
        const Item& item = items_.front();
        const std::size_t start = any ? AlignUp4(end) : 0;
        const std::size_t size = RecordSize(item.name.size());
        if (start + size > length)
            break;
        if (any)
            Store32(buffer + previous, static_cast<std::uint32_t>(start - previous));
        Store32(buffer + start, 0);
        Store32(buffer + start + 4, item.action);
        Store32(buffer + start + 8, static_cast<std::uint32_t>(2 * item.name.size()));
        std::memcpy(buffer + start + FileNameOffset, item.name.data(), 2 * item.name.size());
        previous = start;
        end = start + size;
        any = true;
        Pop();
    }
    if (!any && !items_.empty()) {
        Pop();
        return 0;
    }
    return static_cast<std::uint32_t>(end);
}

void ChangeQueue::Pop()
{
    const Item& item = items_.front();
    const auto last = last_.find(item.name);
    if (last != last_.end() && last->second.seq == item.seq)
        last_.erase(last);
    bytes_ -= AlignUp4(RecordSize(item.name.size()));
    items_.pop_front();
}

} // namespace win::detail
