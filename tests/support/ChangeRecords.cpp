/*
 * Lays test records out back to back as a system change buffer. Each record is a zero-filled
 * header of win::FileNameOffset bytes, then its name and trailing bytes.
 */
#include "tests/support/ChangeRecords.h"

#include "platform/win/ChangeNotify.h"

#include <cstring>

std::string Records(const std::vector<RawRecord>& records)
{
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RawRecord& r = records[i];
        std::string record(win::FileNameOffset, '\0');
        const std::uint32_t length = static_cast<std::uint32_t>(2 * r.name.size());
        record.append(reinterpret_cast<const char*>(r.name.data()), length);
        record += r.trailing;
        while (record.size() % 4 != 0)
            record += '\x7f';
        // The header words are the offset to the next record (0 on the last), then the action and
        // the name's byte length, for example 10 for u"a.txt".
        const std::uint32_t next = i + 1 < records.size() ? static_cast<std::uint32_t>(record.size()) : 0;
        std::memcpy(record.data(), &next, 4);
        std::memcpy(record.data() + 4, &r.action, 4);
        std::memcpy(record.data() + 8, &length, 4);
        // The last record is cut back to drop its padding.
        if (i + 1 == records.size())
            record.resize(win::FileNameOffset + length + r.trailing.size());
        out += record;
    }
    return out;
}
