#pragma once
// Shared between the sources of the win layer; not part of its interface.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace win::detail {

inline constexpr int DriveCount = 26;

// A Windows-form path resolved against the drive table: the host folder it lies below and
// its parts below that folder, with "." and ".." already taken out (".." never climbs above
// the root, as on Windows).
struct ResolvedPath {
    int drive = -1; // 0 for A: ... 25 for Z:; -1 for a host path written "\a\b"
    std::string root;
    std::vector<std::string> parts;

    std::string Host() const;
};

std::optional<ResolvedPath> Resolve(std::string_view windowsPath);

// Host root of drive index 0..25, or nullopt; and that drive's current folder below it.
struct DriveFolder {
    std::string root;
    std::vector<std::string> current;
};
std::optional<DriveFolder> Drive(int drive);
std::array<std::optional<std::string>, DriveCount> DriveRoots();
int CurrentDrive();
// Records drive's current folder and makes it the current drive, unless the table was
// reloaded in between and the drive's root is no longer expectedRoot.
bool SetCurrent(int drive, const std::string& expectedRoot, std::vector<std::string> parts);

// Mount points of the local disk file systems in a /proc/self/mountinfo text, in its order,
// without "/" and without repeats.
std::vector<std::string> LocalDiskMounts(std::string_view mountinfo);
// A QWN_DRIVES text ("c=/srv/data;d=/media/usb") as a table; bad items are left out.
std::array<std::optional<std::string>, DriveCount> ParseDriveSpec(std::string_view spec);

// The folder parts[0 .. count) below the open folder root, entered one part at a time and
// refusing every symbolic link on the way: a new descriptor (O_PATH), or -1 with error set.
// The deletion uses it where openat2 is not available.
int OpenFolderWithoutLinks(int root, const std::vector<std::string>& parts, std::size_t count,
                           std::error_code& error);

int DriveIndex(char letter); // -1 when not a letter

bool IsSeparator(char c);
// "/a//b/" -> "/a/b".
std::string CollapseSlashes(std::string_view hostPath);

} // namespace win::detail
