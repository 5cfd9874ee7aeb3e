#pragma once
// Change records as the system writes them into a watcher's buffer, for tests that hand a
// watch exact batches (win::InjectChangeCompletion).
//
//     InjectChangeCompletion(root, Records({{FILE_ACTION_MODIFIED, u"dir\\a.txt", ""}}));

#include <cstdint>
#include <string>
#include <vector>

// One record; its trailing bytes sit between its name and the next record, which starts at the
// next 4-byte boundary after them.
struct RawRecord {
    std::uint32_t action;
    std::u16string name;
    std::string trailing;
};

// The records back to back, each pointing to the next, the last one ending after its trailing
// bytes.
std::string Records(const std::vector<RawRecord>& records);
