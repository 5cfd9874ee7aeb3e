#include "platform/vcl/IniFiles.h"

#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- Reading the text ---------------------------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// One line of the file: [begin, end) is its text, [end, next) its line break.
struct Line {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        std::size_t next = end;
        if (next < text.size() && text[next++] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// The file's own line break, so that added lines look like the others.
std::string_view LineBreakOf(std::string_view text)
{
    const std::size_t pos = text.find_first_of("\r\n");
    if (pos == std::string_view::npos)
        return "\r\n";
    if (text[pos] == '\r')
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? "\r\n" : "\r";
    return "\n";
}

std::optional<std::string_view> SectionHeader(std::string_view line)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view name;
    std::size_t afterEquals; // offsets within the line
    std::size_t valueBegin;
    std::size_t valueEnd;
};

std::optional<KeyLine> KeyOf(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = Trim(line.substr(0, eq));
    if (name.empty())
        return std::nullopt;
    std::size_t valueBegin = eq + 1;
    while (valueBegin < line.size() && IsBlank(line[valueBegin]))
        ++valueBegin;
    std::size_t valueEnd = line.size();
    while (valueEnd > valueBegin && IsBlank(line[valueEnd - 1]))
        --valueEnd;
    return KeyLine{name, eq + 1, valueBegin, valueEnd};
}

// Where a key stands in the text, or where it would go.
struct Place {
    bool sectionFound = false;
    std::size_t sectionEnd = 0;   // just after the section's last non-blank line
    bool sectionEndHasBreak = true;
    bool keyFound = false;
    std::size_t afterEquals = 0;  // absolute offsets: just after the key's "=", ...
    std::size_t valueBegin = 0;   // ... the trimmed value ...
    std::size_t valueEnd = 0;
    std::size_t lineEnd = 0;      // ... and the end of the key line's text
};

Place Locate(std::string_view text, std::string_view section, std::string_view ident)
{
    Place place;
    bool inSection = false;
    for (const Line& line : SplitLines(text)) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        if (const auto header = SectionHeader(content)) {
            if (inSection)
                break;
            if (!place.sectionFound && SameName(*header, section)) {
                place.sectionFound = true;
                inSection = true;
                place.sectionEnd = line.next;
                place.sectionEndHasBreak = line.next > line.end;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!Trim(content).empty()) {
            place.sectionEnd = line.next;
            place.sectionEndHasBreak = line.next > line.end;
        }
        if (place.keyFound)
            continue;
        if (const auto key = KeyOf(content); key && SameName(key->name, ident)) {
            place.keyFound = true;
            place.afterEquals = line.begin + key->afterEquals;
            place.valueBegin = line.begin + key->valueBegin;
            place.valueEnd = line.begin + key->valueEnd;
            place.lineEnd = line.end;
        }
    }
    return place;
}

// The text with ident set to value: what follows the key's "=" becomes the value, or one line
// (or a section header and one line) is inserted.
std::string WithValue(std::string text, std::string_view section, std::string_view ident,
                      std::string_view value)
{
    const Place place = Locate(text, section, ident);
    const std::string lineBreak(LineBreakOf(text));
    const std::string keyLine = std::string(ident) + "=" + std::string(value);
    if (place.keyFound) {
        text.replace(place.afterEquals, place.lineEnd - place.afterEquals, value);
    } else if (place.sectionFound) {
        std::string insert = place.sectionEndHasBreak ? "" : lineBreak;
        insert += keyLine + lineBreak;
        text.insert(place.sectionEnd, insert);
    } else {
        if (!text.empty() && text.back() != '\n' && text.back() != '\r')
            text += lineBreak;
        text += "[" + std::string(section) + "]" + lineBreak + keyLine + lineBreak;
    }
    return text;
}

// ---- The file's encoding ------------------------------------------------------------------
// Windows' own profile functions read and write a file that begins with a byte-order mark in
// its Unicode encoding. Such a file is taken apart as 8-bit text (in the user's locale, as
// every text of the programs) and put back in the encoding it had; any other file is 8-bit
// text as it stands.

enum class Encoding { Bytes, Utf8, Utf16LE, Utf16BE };

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";

struct ProfileText {
    Encoding encoding = Encoding::Bytes;
    std::string text;
    // The last byte of a UTF-16 file of odd length, which is no character; kept as it was.
    std::string oddByte;
};

ProfileText Decode(std::string bytes)
{
    ProfileText decoded;
    const std::string_view view(bytes);
    if (view.starts_with(Utf8Mark)) {
        decoded.encoding = Encoding::Utf8;
        decoded.text = bytes.substr(Utf8Mark.size());
        return decoded;
    }
    const bool little = view.starts_with(Utf16LEMark);
    if (!little && !view.starts_with(Utf16BEMark)) {
        decoded.text = std::move(bytes);
        return decoded;
    }
    decoded.encoding = little ? Encoding::Utf16LE : Encoding::Utf16BE;
    const std::string_view units = view.substr(2, (view.size() - 2) / 2 * 2);
    decoded.oddByte = std::string(view.substr(2 + units.size()));
    QString wide;
    wide.reserve(static_cast<qsizetype>(units.size() / 2));
    for (std::size_t i = 0; i < units.size(); i += 2) {
        const auto first = static_cast<unsigned char>(units[i]);
        const auto second = static_cast<unsigned char>(units[i + 1]);
        wide.append(QChar(static_cast<char16_t>(little ? second << 8 | first : first << 8 | second)));
    }
    decoded.text = FromQString(wide);
    return decoded;
}

std::string Encode(const ProfileText& profile)
{
    switch (profile.encoding) {
    case Encoding::Bytes:
        return profile.text;
    case Encoding::Utf8:
        return std::string(Utf8Mark) + profile.text;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        break;
    }
    const bool little = profile.encoding == Encoding::Utf16LE;
    const QString wide = ToQString(profile.text);
    std::string bytes(little ? Utf16LEMark : Utf16BEMark);
    bytes.reserve(bytes.size() + 2 * static_cast<std::size_t>(wide.size()) + profile.oddByte.size());
    for (const QChar unit : wide) {
        const char high = static_cast<char>(unit.unicode() >> 8);
        const char low = static_cast<char>(unit.unicode() & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    }
    return bytes + profile.oddByte;
}

// ---- The file -----------------------------------------------------------------------------

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadWholeFile(const std::string& windowsPath, std::string& content)
{
    std::error_code error;
    win::File file = win::File::OpenRead(windowsPath, error);
    if (!file.Valid()) {
        const bool missing = error.value() == ENOENT || error.value() == ENOTDIR;
        return missing ? ReadResult::Missing : ReadResult::Failed;
    }
    content.clear();
    char buffer[8192];
    for (;;) {
        const long long count = file.Read(buffer, sizeof buffer, error);
        if (count < 0)
            return ReadResult::Failed;
        if (count == 0)
            return ReadResult::Read;
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a delayed write error shows here).
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& Path() const { return path_; }
    void Release() { path_.clear(); }

private:
    std::string path_;
};

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string FolderOf(const std::string& hostPath)
{
    const std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// The owner's write permission stands for the read-only attribute, as in folder listings; it
// is checked here because POSIX would let a rename replace a read-only file, and a root
// process may write anything.
bool WritableByOwner(const struct stat& st, const std::string& hostPath)
{
    return (st.st_mode & S_IWUSR) != 0 && ::access(hostPath.c_str(), W_OK) == 0;
}

// Replaces the file at hostPath with content in one step, or changes nothing.
bool ReplaceFile(std::string hostPath, std::string_view content)
{
    struct stat st {};
    bool exists = false;
    if (::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, keeping the link.
        char* resolved = ::realpath(hostPath.c_str(), nullptr);
        if (resolved == nullptr)
            return false;
        hostPath = resolved;
        std::free(resolved);
    }
    if (::stat(hostPath.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !WritableByOwner(st, hostPath))
            return false;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }
    const std::string folder = FolderOf(hostPath);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) ||
        !WritableByOwner(folderStat, folder))
        return false;

    // A fresh file gets the usual mode (umask applied); a replaced one keeps its own.
    const mode_t createMode = exists ? S_IRUSR | S_IWUSR : 0666;
    int fd = -1;
    std::string tempPath;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempPath = hostPath + ".~" + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    UniqueFd file(fd);
    TemporaryName temp(tempPath);
    if (exists) {
        if (::fchmod(file.Get(), st.st_mode & 07777) != 0)
            return false;
        // Only a privileged process can keep another owner; for anyone else the file is theirs.
        (void)!::fchown(file.Get(), st.st_uid, st.st_gid);
    }
    if (!WriteAll(file.Get(), content) || ::fsync(file.Get()) != 0 || !file.Close())
        return false;
    if (::rename(temp.Path().c_str(), hostPath.c_str()) != 0)
        return false;
    temp.Release();
    // Make the rename itself durable; the new content is already in place either way.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return true;
}

// A profile value marks hexadecimal with "0x" or "$" alone: the bare "x" that the run time's
// reading also takes makes no number here.
bool ReadProfileNumber(std::string_view text, int& value)
{
    const std::size_t marker = !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0;
    if (marker < text.size() && (text[marker] == 'x' || text[marker] == 'X'))
        return false;
    return TryStrToInt(text, value);
}

std::string_view FirstLineOf(std::string_view value)
{
    return value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
}

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const
{
    std::string content;
    if (ReadWholeFile(fileName_, content) != ReadResult::Read)
        return def;
    const std::string text = Decode(std::move(content)).text;
    const Place place = Locate(text, section, ident);
    if (!place.keyFound)
        return def;
    return text.substr(place.valueBegin, place.valueEnd - place.valueBegin);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const
{
    int value = 0;
    return ReadProfileNumber(ReadString(section, ident, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    std::string content;
    const ReadResult read = ReadWholeFile(fileName_, content);
    const auto host = win::HostPath(fileName_);
    if (read != ReadResult::Failed && host) {
        ProfileText profile = Decode(std::move(content));
        profile.text = WithValue(std::move(profile.text), section, ident, FirstLineOf(value));
        if (ReplaceFile(*host, Encode(profile)))
            return;
    }
    throw EIniFileException("Unable to write to " + fileName_);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}
