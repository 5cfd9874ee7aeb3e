/*
 * Reads, writes and inspects host files for tests. Whole files are read and written through
 * streams, and pwrite overwrites bytes in place at an offset. An MD5 digest comes from the md5sum
 * command, and UTF-16 file bytes are built with a byte-order mark. The process's open descriptors
 * are counted from /proc.
 */
#include "tests/support/HostFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::optional<std::string> ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    // nullopt only when the file cannot be opened; an empty file gives an empty string.
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes)
{
    std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

bool OverwriteHostFile(const std::string& hostPath, long long offset, std::string_view bytes)
{
    // Without O_CREAT or O_TRUNC the file must already exist, and the bytes outside the written
    // range keep their values.
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    // A short write and a failing close both give false.
    return ::close(fd) == 0 && written;
}

std::string Md5sumOf(const std::string& hostPath)
{
    const std::string command = "md5sum '" + hostPath + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "md5sum did not start";
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got)
        return "md5sum gave nothing";
    // The first 32 characters of md5sum's line are the hexadecimal digest, which is upper-cased to
    // compare with the digest texts.
    std::string digest(line, std::min<std::size_t>(32, std::char_traits<char>::length(line)));
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
    return digest;
}

std::string Utf16File(std::u16string_view text, bool littleEndian)
{
    std::string bytes;
    // The byte-order mark U+FEFF comes first, so a little-endian file starts FF FE and a
    // big-endian one FE FF.
    for (const char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
        // Example: u'A' (0x0041) gives 41 00 little-endian and 00 41 big-endian.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // inotify descriptors are left out of the count; an entry whose link cannot be read gives
        // an empty name and is counted.
        if (std::filesystem::read_symlink(entry.path(), error).string() != "anon_inode:inotify")
            ++count;
    }
    return count;
}
