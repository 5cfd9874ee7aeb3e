// Windows-form paths to host paths and back, and the current folder.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace win::detail {
namespace {

// Splits text at the bytes for which separator is true and appends each part, turned into
// the other form by convert; "." is dropped and ".." takes the last part back.
void AppendParts(std::string_view text, bool (*separator)(char), std::string (*convert)(std::string_view),
                 std::vector<std::string>& parts)
{
    // Example with IsSeparator on "a\.\..\b": "a" is pushed, "." is skipped, ".." pops "a", and
    // "b" is pushed, giving ["b"]. A ".." on an empty list is dropped, so a path never climbs
    // above the list's start. The test for "." and ".." looks at the text before convert.
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skipping the whole run of separators makes "a\\\b" split like "a\b". An empty part
        // appears only when the text ends in separators.
        while (pos < text.size() && separator(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !separator(text[end]))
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
        parts.push_back(convert(part));
    }
}

// The parts of a Windows-form path as host names.
void AppendHostParts(std::string_view windowsPath, std::vector<std::string>& parts)
{
    // The parts are appended to whatever parts already holds; Resolve uses this to build on a
    // drive's current folder.
    AppendParts(windowsPath, IsSeparator, HostName, parts);
}

// The parts of a host path in Windows form.
std::vector<std::string> WindowsParts(std::string_view host)
{
    std::vector<std::string> parts;
    // On the host side only "/" separates, so a "\" or ":" inside a name reaches WindowsName as a
    // plain byte.
    AppendParts(host, [](char c) { return c == '/'; }, WindowsName, parts);
    return parts;
}

// The result has no leading or trailing separator. An empty list gives "".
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
    // Drive 2 with no parts gives "C:\": the root keeps its separator, and each further part
    // follows a "\".
    return std::string(1, static_cast<char>('A' + drive)) + ":\\" + Join(parts, '\\');
}

} // namespace

// A relative path is returned untouched. Otherwise, whenever realpath fails, the last component is
// moved into rest and the parent is tried instead. Example: "/a/lnk/new/f" with no "new" fails,
// then "/a/lnk/new" fails, then "/a/lnk" resolves to "/t", giving "/t/new/f".
std::string ResolveLinks(std::string_view hostPath)
{
    std::string path(hostPath);
    if (path.empty() || path.front() != '/')
        return path;
    std::string rest;
    for (;;) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string out = real;
            std::free(real);
            if (!rest.empty())
                out += (out == "/" ? "" : "/") + rest;
            return out;
        }
        const std::size_t slash = path.find_last_of('/');
        // If not even "/" resolves, the input comes back as given.
        if (slash == std::string::npos || path == "/")
            return std::string(hostPath);
        rest = rest.empty() ? path.substr(slash + 1) : path.substr(slash + 1) + "/" + rest;
        // When the slash is the first byte, as in "/x", the parent kept is "/" rather than an
        // empty string.
        path.resize(slash == 0 ? 1 : slash);
    }
}

// Example: "//a///b/" becomes "/a/b". "/" alone stays "/", because the trailing slash is removed
// only from longer results.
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

// A "/" is added only when host does not already end in one. So root "/" with ["a","b"] gives
// "/a/b", root "/srv" gives "/srv/a/b", and no parts gives root itself.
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
        // A letter that is not mapped fails here, before any part is read.
        if (!drive)
            return std::nullopt;
        resolved.root = std::move(drive->root);
        const std::string_view rest = windowsPath.substr(2);
        // "X:" or "X:sub" starts from the drive's current folder, while "X:\sub" starts at its
        // root. With current ["home"], "C:sub" gives ["home","sub"].
        if (rest.empty() || !IsSeparator(rest.front()))
            resolved.parts = std::move(drive->current);
        AppendHostParts(rest, resolved.parts);
        return resolved;
    }
    // "\srv\data" becomes root "/" with parts ["srv","data"]. No drive is assigned here.
    if (!windowsPath.empty() && IsSeparator(windowsPath.front())) {
        resolved.root = "/";
        AppendHostParts(windowsPath, resolved.parts);
        return resolved;
    }
    // An empty path, or a relative path without a drive, cannot be resolved.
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
    // Links are resolved first, then doubled slashes collapsed, so the comparisons with the roots
    // below see a single form.
    const std::string host = detail::CollapseSlashes(detail::ResolveLinks(hostPath));
    if (host.empty() || host.front() != '/')
        return detail::Join(detail::WindowsParts(host), '\\');
    const auto roots = detail::DriveRoots();
    int best = -1;
    std::size_t bestLength = 0;
    for (int drive = 0; drive < detail::DriveCount; ++drive) {
        if (!roots[drive])
            continue;
        const std::string& root = *roots[drive];
        // Root "/" holds everything. Any other root must match host exactly or be followed by "/"
        // in it, so "/srv/data" holds "/srv/data/x" but not "/srv/database". The longest root
        // wins; on equal lengths the lower letter stays.
        const bool inside = root == "/" || host == root
            || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/');
        if (inside && (best < 0 || root.size() > bestLength)) {
            best = drive;
            bestLength = root.size();
        }
    }
    if (best < 0)
        return "\\" + detail::Join(detail::WindowsParts(host), '\\');
    // With root "/media/usb", the rest of "/media/usb/f" is "/f"; AppendParts skips its leading
    // slash, giving "D:\f" when that root is drive D.
    return detail::DriveForm(best, detail::WindowsParts(std::string_view(host).substr(bestLength)));
}

std::string WindowsRelativePath(std::string_view hostRelative)
{
    return detail::Join(detail::WindowsParts(hostRelative), '\\');
}

bool SetCurrentDirectory(std::string_view windowsPath)
{
    auto resolved = detail::Resolve(windowsPath);
    // A driveless "\..." path is turned back into drive form through WindowsPath and resolved
    // again, so the current folder is always stored per drive; a folder on no drive fails.
    if (resolved && resolved->drive < 0)
        resolved = detail::Resolve(WindowsPath(resolved->Host()));
    if (!resolved || resolved->drive < 0)
        return false;
    const std::string host = resolved->Host();
    struct stat st {};
    // stat follows links here. The target must be a folder this process may enter; otherwise
    // nothing is changed.
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(host.c_str(), X_OK) != 0)
        return false;
    return detail::SetCurrent(resolved->drive, resolved->root, std::move(resolved->parts));
}

std::string GetCurrentDirectory()
{
    const int drive = detail::CurrentDrive();
    const auto folder = detail::Drive(drive);
    // If the current drive is no longer mapped, its root form is returned, such as "C:\".
    return detail::DriveForm(drive, folder ? folder->current : std::vector<std::string>{});
}

} // namespace win
