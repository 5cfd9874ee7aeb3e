// Windows-form paths to host paths and back, and the current folder.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <sys/stat.h>
#include <unistd.h>

namespace win::detail {
namespace {

// Appends the parts of text to parts; "." is dropped and ".." takes the last part back.
void AppendParts(std::string_view text, std::vector<std::string>& parts)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsSeparator(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const std::string_view part = text.substr(pos, end - pos);
        pos = end;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
}

std::string Join(const std::vector<std::string>& parts, char separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::string DriveForm(int drive, const std::vector<std::string>& parts)
{
    return std::string(1, static_cast<char>('A' + drive)) + ":\\" + Join(parts, '\\');
}

} // namespace

std::string CollapseSlashes(std::string_view hostPath)
{
    std::string out;
    for (char c : hostPath) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Host names cannot hold "/", so taking it as a separator, as Windows does, loses nothing.
bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string ResolvedPath::Host() const
{
    std::string host = root;
    for (const std::string& part : parts) {
        if (host.empty() || host.back() != '/')
            host += '/';
        host += part;
    }
    return host;
}

std::optional<ResolvedPath> Resolve(std::string_view windowsPath)
{
    ResolvedPath resolved;
    if (windowsPath.size() >= 2 && windowsPath[1] == ':' && DriveIndex(windowsPath[0]) >= 0) {
        resolved.drive = DriveIndex(windowsPath[0]);
        auto drive = Drive(resolved.drive);
        if (!drive)
            return std::nullopt;
        resolved.root = std::move(drive->root);
        const std::string_view rest = windowsPath.substr(2);
        if (rest.empty() || !IsSeparator(rest.front()))
            resolved.parts = std::move(drive->current);
        AppendParts(rest, resolved.parts);
        return resolved;
    }
    if (!windowsPath.empty() && IsSeparator(windowsPath.front())) {
        resolved.root = "/";
        AppendParts(windowsPath, resolved.parts);
        return resolved;
    }
    return std::nullopt;
}

} // namespace win::detail

namespace win {

std::optional<std::string> HostPath(std::string_view windowsPath)
{
    if (auto resolved = detail::Resolve(windowsPath))
        return resolved->Host();
    return std::nullopt;
}

std::string WindowsPath(std::string_view hostPath)
{
    const std::string host = detail::CollapseSlashes(hostPath);
    if (host.empty() || host.front() != '/') {
        std::string out = host;
        for (char& c : out)
            if (c == '/')
                c = '\\';
        return out;
    }
    const auto roots = detail::DriveRoots();
    int best = -1;
    std::size_t bestLength = 0;
    for (int drive = 0; drive < detail::DriveCount; ++drive) {
        if (!roots[drive])
            continue;
        const std::string& root = *roots[drive];
        const bool inside = root == "/" || host == root
            || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
        if (inside && (best < 0 || root.size() > bestLength)) {
            best = drive;
            bestLength = root.size();
        }
    }
    std::vector<std::string> parts;
    if (best < 0) {
        detail::AppendParts(host, parts);
        return "\\" + detail::Join(parts, '\\');
    }
    detail::AppendParts(std::string_view(host).substr(bestLength), parts);
    return detail::DriveForm(best, parts);
}

bool SetCurrentDirectory(std::string_view windowsPath)
{
    auto resolved = detail::Resolve(windowsPath);
    if (resolved && resolved->drive < 0)
        resolved = detail::Resolve(WindowsPath(resolved->Host()));
    if (!resolved || resolved->drive < 0)
        return false;
    const std::string host = resolved->Host();
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(host.c_str(), X_OK) != 0)
        return false;
    return detail::SetCurrent(resolved->drive, resolved->root, std::move(resolved->parts));
}

std::string GetCurrentDirectory()
{
    const int drive = detail::CurrentDrive();
    const auto folder = detail::Drive(drive);
    return detail::DriveForm(drive, folder ? folder->current : std::vector<std::string>{});
}

} // namespace win
