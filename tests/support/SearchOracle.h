#pragma once
// What a pattern search must give, for tests of the searches: every result of a search in
// order, and the same results by std::search with the same key of a byte.

#include "components/Searches.h"
#include "platform/win/Win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Offsets = std::vector<std::int32_t>;

// FirstMatch, then NextMatch until -1; bounded so that a search that never ends fails
// instead of hanging.
inline Offsets AllMatches(TBaseSearch& search, std::size_t bound)
{
    Offsets found;
    for (std::int32_t at = search.FirstMatch(); at != -1; at = search.NextMatch()) {
        found.push_back(at);
        if (found.size() > bound) {
            ADD_FAILURE() << "search does not end";
            break;
        }
    }
    return found;
}

// The bytes are equal, or the same letter in the user's locale when the search folds.
inline bool SameKey(char a, char b, bool caseSensitive)
{
    const auto x = static_cast<unsigned char>(a);
    const auto y = static_cast<unsigned char>(b);
    return caseSensitive ? x == y : win::CharLowerByte(x) == win::CharLowerByte(y);
}

// The oracle: std::search with the same key of a byte, taken greedily from the left and
// resumed behind each match.
inline Offsets ReferenceMatches(const std::string& buffer, const std::string& pattern, bool caseSensitive)
{
    Offsets found;
    if (pattern.empty())
        return found;
    auto equal = [caseSensitive](char a, char b) { return SameKey(a, b, caseSensitive); };
    for (auto from = buffer.begin();;) {
        const auto at = std::search(from, buffer.end(), pattern.begin(), pattern.end(), equal);
        if (at == buffer.end())
            return found;
        found.push_back(static_cast<std::int32_t>(at - buffer.begin()));
        from = at + static_cast<std::ptrdiff_t>(pattern.size());
    }
}
