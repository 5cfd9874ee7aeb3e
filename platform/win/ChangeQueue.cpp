// The queue of changes waiting for a read, and the records it writes into a read's buffer.

#include "platform/win/ChangeQueue.h"

#include "platform/win/ChangeNotify.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace win::detail {
namespace {

std::size_t RecordSize(std::size_t units)
{
    return FileNameOffset + 2 * units;
}

std::size_t AlignUp(std::size_t n, std::size_t to)
{
    return (n + to - 1) / to * to;
}

void Store32(unsigned char* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

std::u16string HostRelativeToRecordName(std::string_view hostRelative)
{
    return HostNameToWide(WindowsRelativePath(hostRelative));
}

// What one waiting change takes from the heap, counted high: its slot in the deque with a
// share of the deque's blocks, the set's node (pointer, link and hash; 32 bytes with the
// allocator's header) with up to three bucket pointers (the set keeps about one per element,
// and holds the old ones too while it grows), and the name's own block when it is longer than
// the string keeps inline (15 bytes), rounded up as the allocator does, with its header.
std::size_t ChangeQueue::Cost(std::size_t nameBytes)
{
    constexpr std::size_t InlineBytes = 15;
    constexpr std::size_t DequeSlot = sizeof(Item) + 8;
    constexpr std::size_t SetEntry = 32 + 3 * sizeof(void*);
    const std::size_t name = nameBytes > InlineBytes ? AlignUp(nameBytes + 1 + 8, 16) : 0;
    return DequeSlot + SetEntry + name;
}

bool ChangeQueue::Add(std::uint32_t action, std::string_view hostName)
{
    const auto newest = newest_.find(hostName);
    // A burst of writes to one file, waiting for the same read, is one modification.
    if (action == FILE_ACTION_MODIFIED && newest != newest_.end() && (*newest)->action == FILE_ACTION_MODIFIED)
        return true;
    const std::size_t cost = Cost(hostName.size());
    if (bytes_ + cost > maxBytes_)
        return false;
    bytes_ += cost;
    if (newest != newest_.end())
        newest_.erase(newest);
    const Item& item = items_.emplace_back(Item{std::string(hostName), action});
    newest_.insert(&item);
    return true;
}

int ChangeQueue::TakeNotice()
{
    for (const auto& [notice, status] : {std::pair{Lost, ENOBUFS}, std::pair{Incomplete, ENOSPC},
                                         std::pair{Unreadable, EACCES}}) {
        if (notices_ & notice) {
            notices_ &= ~static_cast<unsigned>(notice);
            return status;
        }
    }
    return 0;
}

std::uint32_t ChangeQueue::Fill(unsigned char* buffer, std::uint32_t length)
{
    std::size_t end = 0;
    std::size_t previous = 0;
    bool any = false;
    while (!items_.empty()) {
        const Item& item = items_.front();
        const std::u16string name = HostRelativeToRecordName(item.name);
        const std::size_t start = any ? AlignUp(end, 4) : 0;
        const std::size_t size = RecordSize(name.size());
        if (start + size > length)
            break;
        if (any)
            Store32(buffer + previous, static_cast<std::uint32_t>(start - previous));
        Store32(buffer + start, 0);
        Store32(buffer + start + 4, item.action);
        Store32(buffer + start + 8, static_cast<std::uint32_t>(2 * name.size()));
        std::memcpy(buffer + start + FileNameOffset, name.data(), 2 * name.size());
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
    const auto newest = newest_.find(&item);
    if (newest != newest_.end() && *newest == &item)
        newest_.erase(newest);
    bytes_ -= Cost(item.name.size());
    items_.pop_front();
}

} // namespace win::detail
