// Single-byte lower-casing under the user's locale.

#include "platform/win/Win.h"

#include <array>
#include <cctype>
#include <clocale>
#include <locale.h>

namespace win {
namespace {

std::array<unsigned char, 256> BuildLowerTable()
{
    std::array<unsigned char, 256> table {};
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        locale = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    for (int c = 0; c < 256; ++c) {
        int lower = c;
        if (locale != static_cast<locale_t>(nullptr))
            lower = ::tolower_l(c, locale);
        else if (c >= 'A' && c <= 'Z')
            lower = c - 'A' + 'a';
        table[c] = static_cast<unsigned char>(lower >= 0 && lower < 256 ? lower : c);
    }
    if (locale != static_cast<locale_t>(nullptr))
        ::freelocale(locale);
    return table;
}

} // namespace

unsigned char CharLowerByte(unsigned char c)
{
    // Built once, on first use; the environment's locale is read at that moment.
    static const std::array<unsigned char, 256> table = BuildLowerTable();
    return table[c];
}

} // namespace win
