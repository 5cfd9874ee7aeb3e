/*
 * Holds a list of text lines. LoadFromFile reads a whole file into memory in 64 KiB chunks and
 * then hands the text to SetText. SetText splits the text into a local vector and only then swaps
 * it in, so a failed open or read leaves the old lines in place.
 */
#include "platform/vcl/StringList.h"

#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

void TStringList::LoadFromFile(const std::string& fileName)
{
    std::error_code error;
    win::File file = win::File::OpenRead(fileName, error);
    if (!file.Valid())
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(error.value()));
    std::string text;
    char buffer[65536];
    for (;;) {
        const long long count = file.Read(buffer, sizeof buffer, error);
        if (count < 0)
            throw EReadError("Cannot read file \"" + fileName + "\". " + SysErrorMessage(error.value()));
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    SetText(text);
}

void TStringList::SetText(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // find_first_of gives npos when no break follows, and min turns that into the text's end,
        // so the last line runs to there.
        const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
        // A CR followed by LF counts as one break. For example, "a\r\nb\r" gives "a" and then "b",
        // and the trailing CR ends the loop without an empty line.
        if (pos < text.size() && text[pos++] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    lines_ = std::move(lines);
}

const std::string& TStringList::Strings(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<std::size_t>(index)];
}

int TStringList::Add(std::string line)
{
    lines_.push_back(std::move(line));
    return Count() - 1;
}
