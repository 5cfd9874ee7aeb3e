/*
 * Builds the bytes of the scanner's data files for tests and writes them into a folder. Digest and
 * byte-window texts are taken from sample file contents, coded with CodedText, and stored as entry
 * lists or as the heuristic list, whose coded lines must not hold a line-ending byte. Content
 * gives repeatable pseudo-random sample files.
 */
#include "tests/support/DataFileMaker.h"

#include "components/Md5.h"
#include "scanner/DataFiles.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

std::string DigestTextOf(std::string_view fileBytes)
{
    TMD5 md5;
    md5.AddBytes(fileBytes.data(), static_cast<std::uint32_t>(fileBytes.size()));
    return md5.DigestText();
}

std::vector<std::string> WindowTextsOf(std::string_view fileBytes)
{
    std::vector<std::string> texts;
    for (const TByteWindow& window : ByteWindows) {
        // Stops at the first window whose Last byte lies outside the file, for example Last 100 in
        // a 100-byte file; later windows are not tried.
        if (fileBytes.size() <= static_cast<std::size_t>(window.Last))
            break;
        texts.push_back(HexText(fileBytes.substr(window.First, window.Length())));
    }
    return texts;
}

std::string CodedEntries(const std::vector<std::string>& plainTexts, std::string_view separator)
{
    std::string bytes;
    // Every entry, the last one included, is followed by the separator.
    for (const std::string& text : plainTexts)
        bytes += CodedText(text) + std::string(separator);
    return bytes;
}

std::string HeuristicsFileBytes(const std::vector<std::string>& patternLines, std::string_view laterLines)
{
    std::string list;
    for (std::size_t i = 0; i < patternLines.size(); ++i)
        list += (i > 0 ? "\r\n" : "") + patternLines[i];
    const std::string coded = CodedText(list);
    // The view has length 3 so the NUL counts; the literal alone would end at it.
    if (coded.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        throw std::invalid_argument("a heuristic pattern holds a byte whose coded form ends the line");
    // Later lines are appended uncoded, after one CRLF.
    return laterLines.empty() ? coded : coded + "\r\n" + std::string(laterLines);
}

std::string Repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string Content(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() % 64);
    return bytes;
}

std::string WriteDataFile(const std::string& folder, std::string_view name, std::string_view bytes)
{
    const std::string path = folder + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // This is checked after close, so a failed final flush is reported too.
    if (!out)
        throw std::system_error(errno, std::generic_category(), "writing " + path);
    return path;
}

std::string WriteSlowWindowDatabase(const std::string& folder, const std::vector<std::string>& windowTexts,
                                    std::size_t gap)
{
    const std::string path = WriteDataFile(folder, WindowDatabase, "");
    // Extends the empty file to gap zero bytes ahead of the entries.
    if (::truncate(path.c_str(), static_cast<off_t>(gap)) != 0)
        throw std::system_error(errno, std::generic_category(), "extending " + path);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << CodedEntries(windowTexts);
    out.close();
    if (!out)
        throw std::system_error(errno, std::generic_category(), "writing " + path);
    return path;
}

std::string WriteDigestDatabase(const std::string& folder, const std::vector<std::string>& digestTexts)
{
    return WriteDataFile(folder, DigestDatabase, CodedEntries(digestTexts));
}

std::string WriteWindowDatabase(const std::string& folder, const std::vector<std::string>& windowTexts)
{
    return WriteDataFile(folder, WindowDatabase, CodedEntries(windowTexts));
}

std::string WriteHeuristicsDatabase(const std::string& folder, const std::vector<std::string>& patternLines)
{
    return WriteDataFile(folder, HeuristicsDatabase, HeuristicsFileBytes(patternLines));
}
