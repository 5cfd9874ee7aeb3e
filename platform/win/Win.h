#pragma once
// The Windows facilities that the programs and components expect, on POSIX.
//
// Every path handed in here is Windows-form: a drive letter, ":", "\"-separated parts
// ("C:\dir\file"). "X:" alone, or "X:" followed by a relative part, means drive X's current
// folder. A path that starts with a single "\" and no drive is a host absolute path written in
// Windows form ("\srv\data" is /srv/data); the layer uses it for folders that lie on no drive.
// Runs of "\" count as one separator. Host names are bytes and pass through unchanged.
//
// Failures are reported as std::error_code (errno values), never thrown: the layers above
// decide which exception a failure becomes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace win {

// ---- Drive table -------------------------------------------------------------------------
// Each letter A-Z maps to a host folder or to nothing (drive not ready). Default: C: is "/",
// D:, E:, ... the other mounted local disk file systems in mount order. The environment
// variable QWN_DRIVES ("c=/srv/data;d=/media/usb") replaces the whole table.

// Host folder of the drive, any letter case; nullopt for a letter that is not mapped.
std::optional<std::string> DriveRoot(char letter);
// Reads the table again (QWN_DRIVES or the mount table); every drive's current folder goes
// back to its root. Tests call this after changing QWN_DRIVES.
void ReloadDriveTable();

// Windows-form path to host path; nullopt when its drive is not mapped or it is not absolute.
std::optional<std::string> HostPath(std::string_view windowsPath);
// Host absolute path to Windows form through the drive table (the longest matching root
// wins; a drive root keeps its separator: "C:\"); outside every drive it is written "\a\b".
std::string WindowsPath(std::string_view hostPath);

// ---- Current folder ----------------------------------------------------------------------
// Sets the process's current folder (the layer's own; the host's working folder is not
// touched). "X:" succeeds exactly when drive X is mapped and its current folder can be
// entered. Fails with nothing changed.
bool SetCurrentDirectory(std::string_view windowsPath);
// The current folder in Windows form ("C:\" before anything was set).
std::string GetCurrentDirectory();

// ---- Attributes and folder listing -------------------------------------------------------
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint32_t FILE_ATTRIBUTE_VOLUME = 0x08;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct FindEntry {
    std::string Name;
    std::uint32_t Attributes = 0;
};

// "*" and "?" as on Windows: "*.*" matches every name, with or without a dot; ASCII letter
// case ignored.
bool WildcardMatch(std::string_view mask, std::string_view name);

// A listing of one folder by a pattern (a path whose last part may hold wildcards) and an
// attribute filter: an entry carrying hidden, system, volume or directory that the filter
// does not include is left out. "." and ".." come first (a drive root has neither, as on
// Windows), then the entries in the order the file system gives. The entries are read when
// the listing is opened and the descriptor is released at once. Attributes come from lstat:
// a symbolic link is system + reparse point (0x404) whatever it points to.
class FindHandle {
public:
    // What a listing is limited to. Folders: only folders need be listed, as asked of Windows
    // by FindExSearchLimitToDirectories; entries the folder listing says are no folders are
    // then left out unexamined.
    enum class Limit { None, Folders };

    FindHandle(std::string_view pattern, std::uint32_t attributeFilter, Limit limit = Limit::None);
    FindHandle(FindHandle&&) noexcept = default;
    FindHandle& operator=(FindHandle&&) noexcept = default;
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    // False when the folder does not exist or cannot be listed.
    bool Valid() const { return valid_; }
    // The next entry; false when there is none.
    bool Next(FindEntry& entry);

private:
    std::vector<FindEntry> entries_;
    std::size_t next_ = 0;
    bool valid_ = false;
};

// ---- Files --------------------------------------------------------------------------------
// Which file an entry is and the state of its contents: two equal identities taken at two
// moments mean the same file, neither resized nor written in between (any write or
// truncation moves the change time).
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    long long Size = 0;
    long long ModifiedNs = 0;
    long long ChangedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An open regular file, read-only. Opening never blocks: a folder, device, FIFO or socket
// fails as "cannot open". Sharing modes are not enforced on POSIX, so none is asked for.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static File OpenRead(std::string_view windowsPath, std::error_code& error);

    bool Valid() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Up to count bytes from the current position; the count read (0 at the end), or -1 with
    // error set.
    long long Read(void* buffer, std::size_t count, std::error_code& error);
    // The size in bytes, or -1 with error set.
    long long Size(std::error_code& error) const;
    // What the open file is and how it stands now; nullopt with error set.
    std::optional<FileIdentity> Identity(std::error_code& error) const;

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The identity of the regular file at the path (symbolic links followed); nullopt when the
// path names no regular file.
std::optional<FileIdentity> RegularFileIdentity(std::string_view windowsPath);

// True when the path names an existing regular file (a folder does not count).
bool FileExists(std::string_view windowsPath);
// True when the path names an existing folder.
bool DirectoryExists(std::string_view windowsPath);
// The size of the file or folder entry at the path, or nullopt with error set
// (ENOENT when the path is not found).
std::optional<std::uint64_t> FileSize64(std::string_view windowsPath, std::error_code& error);

// A read-only mapping of a whole file. It outlives the File it was made from.
class MappedView {
public:
    MappedView() = default;
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    // Maps size bytes (size >= 1) of the file from offset 0; an invalid view on failure.
    static MappedView Map(const File& file, std::size_t size, std::error_code& error);

    bool Valid() const { return data_ != nullptr; }
    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Runs scan(context) so that a fault on a mapped page (the file was truncated while it is
// read, SIGBUS) ends the scan instead of the process. Returns false when the scan was cut
// short that way. The scan function must hold no object with a destructor: it is left by a
// long jump.
bool RunGuardedAgainstMappingFault(void (*scan)(void* context), void* context) noexcept;

// ---- Deletion -----------------------------------------------------------------------------
// Removes a regular file, never a folder; fails for a file with the read-only attribute.
// The path is resolved below its drive root without following symbolic links, and the file
// is unlinked relative to its parent folder, so a folder swapped for a link cannot redirect
// the deletion.
bool DeleteFile(std::string_view windowsPath, std::error_code& error);

// ---- Text ---------------------------------------------------------------------------------
// The lower-case form of one byte under the user's locale (LC_CTYPE), as single-byte text.
unsigned char CharLowerByte(unsigned char c);

} // namespace win
