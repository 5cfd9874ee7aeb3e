#pragma once
// Shared between the sources of the win layer; not part of its interface.

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/win/Win.h"

#include <memory>
#include <utility>

struct statx;

namespace win::detail {

// An owned descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::error_code LastError();


inline constexpr int DriveCount = 26;

// A Windows-form path resolved against the drive table: the host folder it lies below and
// its parts below that folder as host names, with "." and ".." already taken out (".." never
// climbs above the root, as on Windows).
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
// OpenBelow falls back to it where openat2 is missing.
int OpenFolderWithoutLinks(int root, const std::vector<std::string>& parts, std::size_t count,
                           std::error_code& error);

// The folder parts[0 .. count) below the open folder from, without following a link: as few
// openat2 calls as the host's path limit allows, or one part at a time where openat2 is
// missing. A new O_PATH descriptor, or -1 with error set.
int OpenBelow(int from, const std::vector<std::string>& parts, std::size_t count, std::error_code& error);

// Where the last part of a Windows-form path lies: the open folder that holds it and its host
// name there (empty when the path names a drive root, which is then the folder). Inside a
// FolderBinding the bound folder serves; elsewhere the drive root, then every folder below it
// without links.
struct Location {
    std::shared_ptr<const Folder> folder;
    std::string name;
};
std::optional<Location> Locate(std::string_view windowsPath, std::error_code& error);
// Locate through the bindings alone; bound tells whether one holds the path.
std::optional<Location> LocateBound(std::string_view windowsPath, bool& bound, std::error_code& error);

// What the entry name in folder is, not followed when it is a link ("" with AT_EMPTY_PATH:
// the folder itself); false with error set.
bool StatEntry(int folder, const std::string& name, struct statx& facts, std::error_code& error);
FileIdentity IdentityOf(const struct statx& facts);
// The identity of what an open descriptor is; nullopt with error set.
std::optional<FileIdentity> IdentityOfOpen(int fd, std::error_code& error);

// The regular file name in folder (AT_EMPTY_PATH is not taken), opened for reading without
// blocking: nothing but a regular file is ever opened, and a symbolic link is followed only
// with Links::Followed. A file under a lease is opened again after the observer's pauses, for at
// most LeaseWaitLimit in all. opened tells what the descriptor is, as it stood right after the
// open. Invalid with error set (EWOULDBLOCK when a lease holder did not let go in time). Every
// open of a file to read it goes through here.
enum class Links { NotFollowed, Followed };
Descriptor OpenRegularFile(int folder, const std::string& name, ReadObserver& observer, FileIdentity& opened,
                           std::error_code& error, Links links = Links::NotFollowed,
                           std::chrono::milliseconds leaseWait = LeaseWaitLimit);

// A read lease on a file open for reading only. While it is held nobody can open the file for
// writing or truncate it: such an open waits (or fails, when it may not block) until the lease
// is let go, and it asks for that first. It can only be taken while nobody holds the file open
// for writing (a writable mapping counts), by the file's owner or with CAP_LEASE, on a file
// system that keeps leases. A lease broken meanwhile is let go when this object goes.
class ReadLease {
public:
    enum class Outcome {
        Held,
        Writers,     // somebody holds the file open for writing now
        Unavailable, // no right to it, or no leases on this file system: nothing is known
    };
    explicit ReadLease(int fd);
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    Outcome Taken() const { return outcome_; }
    // True once somebody asked for the lease to end: an open for writing or a truncation waits.
    bool Broken() const;

private:
    int fd_;
    Outcome outcome_;
};
// Reads fd from where it stands until its end or until limit bytes have come, in blocks of at
// most ReadBlockSize: each lands in into at the count read so far modulo into.size() (so a
// small buffer serves a file of any length) and goes to the observer at once. The count read,
// or nullopt with error set.
std::optional<std::uint64_t> ReadBlocks(int fd, std::span<unsigned char> into, std::uint64_t limit,
                                        ReadObserver& observer, std::error_code& error);

// True when the change of relative (host bytes, "/"-separated, below the open folder root) is
// one that a deletion of this process made itself: an entry in, or of, the folder a deletion
// makes for a moment beside the file it removes (still there and that very folder, or gone).
// Such changes are nobody's news: the monitor is not to check its own deletions.
bool IsOwnDeletionChange(int root, std::string_view relative);

// For tests: runs when a deletion has made sure of the file and is about to take its name
// away, so that a test can do to the name what another program might do at that moment.
extern std::function<void()> beforeNameTakenForTests;

int DriveIndex(char letter); // -1 when not a letter

// The host path with its links resolved as far as it exists: the longest existing prefix is
// resolved and the rest appended as it stands. Text that is not absolute comes back as it is.
std::string ResolveLinks(std::string_view hostPath);

bool IsSeparator(char c);
// "/a//b/" -> "/a/b".
std::string CollapseSlashes(std::string_view hostPath);

} // namespace win::detail
