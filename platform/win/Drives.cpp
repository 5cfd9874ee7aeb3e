// The drive table and each drive's current folder.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace win::detail {
namespace {

// Maps drive letters to host folders and keeps each drive's current folder and the current drive,
// all in one process-wide state under one lock. The table is built on first use: from the
// QWN_DRIVES spec when that variable is set, otherwise C: as "/" and D: onward as the local-disk
// mounts in /proc/self/mountinfo that are folders. Links in each root are resolved once at load.
// Every load, ReloadDriveTable's included, clears all current folders and makes C: current again.
constexpr std::string_view LocalDiskTypes[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs",
                                               "vfat", "exfat", "ntfs", "ntfs3"};

// mountinfo writes space, tab, newline and backslash in names as octal escapes ("\040").
std::string UnescapeMountField(std::string_view field)
{
    std::string out;
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            // Needs three octal digits after the backslash: "\040" gives (0<<6)|(4<<3)|0 = 32, a
            // space. A backslash without three digits is copied as it stands.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// The pieces of text between separators, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    // "a;;b" gives "a", "", "b"; text with no separator gives itself as the one piece, an empty
    // text one empty piece.
    for (;;) {
        const std::size_t end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

// "/a//b/" -> "/a/b"; empty when the text is not an absolute path.
std::string NormaliseRoot(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    return CollapseSlashes(path);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::array<std::optional<std::string>, DriveCount> DefaultTable()
{
    std::array<std::optional<std::string>, DriveCount> table;
    table[DriveIndex('C')] = "/";
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    int next = DriveIndex('D');
    for (const std::string& mount : LocalDiskMounts(text.str())) {
        // Mounts are given letters in mountinfo's order; those left when the letters run out get
        // none.
        if (next >= DriveCount)
            break;
        // Containers bind-mount single files (/etc/hosts) from the host's disk.
        if (!IsFolder(mount))
            continue;
        table[next++] = mount;
    }
    return table;
}

struct State {
    std::mutex lock;
    bool loaded = false;
    std::array<std::optional<std::string>, DriveCount> roots;
    std::array<std::vector<std::string>, DriveCount> current;
    // Index 2, as DriveIndex('C') gives.
    int currentDrive = 2; // C:
};

State& TheState()
{
    static State state;
    return state;
}

// Caller holds the lock.
void LoadLocked(State& state)
{
    const char* spec = std::getenv("QWN_DRIVES");
    // When the variable is set, the spec alone makes the table: C: gets no root unless the spec
    // names one.
    state.roots = spec != nullptr ? ParseDriveSpec(spec) : DefaultTable();
    // Links in a root are resolved once, here: below a root nothing is reached through a link.
    for (auto& root : state.roots)
        if (root)
            root = CollapseSlashes(ResolveLinks(*root));
    // Current folders belong to the roots they were set under, so a new table starts them empty.
    for (auto& folder : state.current)
        folder.clear();
    state.currentDrive = DriveIndex('C');
    state.loaded = true;
}

State& LoadedState(std::unique_lock<std::mutex>& guard)
{
    State& state = TheState();
    // The lock stays held through the guard after return, so the caller uses the state only while
    // its guard lives.
    guard = std::unique_lock<std::mutex>(state.lock);
    if (!state.loaded)
        LoadLocked(state);
    return state;
}

} // namespace

int DriveIndex(char letter)
{
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A';
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a';
    return -1;
}

std::vector<std::string> LocalDiskMounts(std::string_view mountinfo)
{
    std::vector<std::string> mounts;
    for (const std::string_view line : Split(mountinfo, '\n')) {
        std::vector<std::string_view> fields = Split(line, ' ');
        // Runs of spaces would leave empty fields and shift the positions counted below.
        std::erase(fields, std::string_view());
        // id parent major:minor root mountpoint options [optional...] - type source super
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fixed fields come before the optional ones and the dash, the type follows the dash,
        // and fields[4] is the mount point.
        if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 || dash + 1 == fields.end())
            continue;
        const std::string_view type = *(dash + 1);
        if (std::find(std::begin(LocalDiskTypes), std::end(LocalDiskTypes), type) == std::end(LocalDiskTypes))
            continue;
        std::string mount = NormaliseRoot(UnescapeMountField(fields[4]));
        // "/" is C: already, and a folder mounted twice gets one letter.
        if (mount.empty() || mount == "/" || std::find(mounts.begin(), mounts.end(), mount) != mounts.end())
            continue;
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::array<std::optional<std::string>, DriveCount> ParseDriveSpec(std::string_view spec)
{
    std::array<std::optional<std::string>, DriveCount> table;
    for (const std::string_view item : Split(spec, ';')) {
        // Items take the form "D=/path"; a later item for the same drive replaces an earlier one,
        // and items that are not absolute paths are dropped.
        if (item.size() < 3 || item[1] != '=')
            continue;
        const int drive = DriveIndex(item[0]);
        std::string root = NormaliseRoot(item.substr(2));
        if (drive < 0 || root.empty())
            continue;
        table[drive] = std::move(root);
    }
    return table;
}

std::optional<DriveFolder> Drive(int drive)
{
    if (drive < 0 || drive >= DriveCount)
        return std::nullopt;
    std::unique_lock<std::mutex> guard;
    State& state = LoadedState(guard);
    if (!state.roots[drive])
        return std::nullopt;
    return DriveFolder{*state.roots[drive], state.current[drive]};
}

std::array<std::optional<std::string>, DriveCount> DriveRoots()
{
    std::unique_lock<std::mutex> guard;
    return LoadedState(guard).roots;
}

int CurrentDrive()
{
    std::unique_lock<std::mutex> guard;
    return LoadedState(guard).currentDrive;
}

bool SetCurrent(int drive, const std::string& expectedRoot, std::vector<std::string> parts)
{
    std::unique_lock<std::mutex> guard;
    State& state = LoadedState(guard);
    // Refuses when the drive has no root or a reload has given it another root since the caller
    // looked, so parts never land under a root they were not made for.
    if (drive < 0 || drive >= DriveCount || state.roots[drive] != expectedRoot)
        return false;
    state.current[drive] = std::move(parts);
    state.currentDrive = drive;
    return true;
}

} // namespace win::detail

namespace win {

std::optional<std::string> DriveRoot(char letter)
{
    if (auto drive = detail::Drive(detail::DriveIndex(letter)))
        return drive->root;
    return std::nullopt;
}

void ReloadDriveTable()
{
    detail::State& state = detail::TheState();
    // Loads afresh even when already loaded, resetting the current folders and drive.
    std::lock_guard<std::mutex> guard(state.lock);
    detail::LoadLocked(state);
}

} // namespace win
