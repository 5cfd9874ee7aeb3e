#pragma once
// The Windows facilities that the programs and components expect, on POSIX.
//
// Every path handed in here is Windows-form: a drive letter, ":", "\"-separated parts
// ("C:\dir\file"). "X:" alone, or "X:" followed by a relative part, means drive X's current
// folder. A path that starts with a single "\" and no drive is a host absolute path written in
// Windows form ("\srv\data" is /srv/data); the layer uses it for folders that lie on no drive.
// Runs of "\" count as one separator. Host names are bytes and pass through unchanged, but for
// the bytes that have a meaning in a Windows-form path (see WindowsName).
//
// Failures are reported as std::error_code (errno values), never thrown: the layers above
// decide which exception a failure becomes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
// This is where a host path enters the programs, so its symbolic links are resolved here,
// once, as far as the path exists: below a drive root the walk and the check never follow one.
std::string WindowsPath(std::string_view hostPath);

// ---- Names --------------------------------------------------------------------------------
// One host name (a path component: any bytes but "/" and NUL) in Windows form: every "\", ":",
// "*" and "?" becomes the private-use character U+F000 plus that byte (U+F05C for "\", in
// UTF-8), and a private-use character of that kind already in the name is quoted by U+F000.
// So a host name never becomes a separator, a drive, a wildcard, "." or "..", and HostName
// gives every host name back exactly.
std::string WindowsName(std::string_view hostName);
std::string HostName(std::string_view windowsName);
// A host path relative to a folder ("a/b") in Windows form ("a\b"), each part by WindowsName.
std::string WindowsRelativePath(std::string_view hostRelative);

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
    std::string Name; // in Windows form
    std::uint32_t Attributes = 0;
    // Which entry it was when the folder was listed (not followed when it is a link).
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// "*" and "?" as on Windows: "*.*" matches every name, with or without a dot; ASCII letter
// case ignored.
bool WildcardMatch(std::string_view mask, std::string_view name);

// ---- Folders ------------------------------------------------------------------------------
// An open folder, held by a descriptor: what a walk lists and what the files it reports are
// reached through, whatever later happens to the path that led to it.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at a Windows-form path: its drive root as the drive table has it, then every
    // part below without following a symbolic link, however long the host path grows. Invalid
    // with error set (ELOOP or ENOTDIR for a link on the way).
    static Folder Open(std::string_view windowsPath, std::error_code& error);
    // The folder of that name (Windows form) in this one, not followed when it is a link.
    Folder Child(std::string_view windowsName, std::error_code& error) const;
    // The folder this one lies in now.
    Folder Parent(std::error_code& error) const;

    bool Valid() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    std::uint64_t Device() const { return device_; }
    std::uint64_t Inode() const { return inode_; }
    // A drive root (or the host's "/"): its listings hold no "." and "..", as on Windows.
    bool IsRoot() const { return root_; }

    // Takes over a descriptor of a folder (O_PATH will do); invalid with error set, and the
    // descriptor closed, when it is no folder. A negative fd gives an invalid folder.
    static Folder Adopt(int fd, bool root, std::error_code& error);

private:
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool root_ = false;
};

// A listing of one folder by a pattern (a path whose last part may hold wildcards) and an
// attribute filter: an entry carrying hidden, system, volume or directory that the filter
// does not include is left out. "." and ".." come first (a drive root has neither, as on
// Windows), then the entries in the order the file system gives. The entries are read when
// the listing is opened and the descriptor is released at once. Attributes come from lstat:
// a symbolic link is system + reparse point (0x404) whatever it points to.
//
// The names a folder holds are read from the file system once for as long as none of them
// changes, as a watch of the folder's entries tells (EntriesWatch; on the local disk file
// systems, where every change comes through this machine): the next listing of an unchanged
// folder takes them from what that reading found, and a mask without wildcards finds its few
// names there by their letters, so its cost does not grow with the folder. What a listing
// yields is the same either way; each entry is examined afresh.
class FindHandle {
public:
    // What a listing is limited to. Folders: only folders need be listed, as asked of Windows
    // by FindExSearchLimitToDirectories; entries the folder listing says are no folders are
    // then left out unexamined.
    enum class Limit { None, Folders };

    FindHandle(std::string_view pattern, std::uint32_t attributeFilter, Limit limit = Limit::None);
    // The entries of an open folder that match the mask (no folder part); an invalid or null
    // folder lists nothing.
    FindHandle(const Folder* folder, std::string_view mask, std::uint32_t attributeFilter,
               Limit limit = Limit::None);
    FindHandle(FindHandle&&) noexcept = default;
    FindHandle& operator=(FindHandle&&) noexcept = default;
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    // False when the folder does not exist or cannot be listed.
    bool Valid() const { return valid_; }
    // The next entry; false when there is none.
    bool Next(FindEntry& entry);

private:
    void List(const Folder& folder, std::string_view mask, std::uint32_t attributeFilter, Limit limit);

    std::vector<FindEntry> entries_;
    std::size_t next_ = 0;
    bool valid_ = false;
};

// How many times this process has read a folder's names from the file system.
std::size_t FolderReads();

// The folders from where a walk began down to where it is now, for a tree of any depth: only
// the deepest few keep a descriptor, and a folder whose descriptor was let go is opened again
// when the walk comes back to it, only while it is still that very folder.
class FolderTrail {
public:
    explicit FolderTrail(Folder start);
    FolderTrail(const FolderTrail&) = delete;
    FolderTrail& operator=(const FolderTrail&) = delete;

    // The folder the walk is in; null when it could not be entered, or could not be found
    // again as it was.
    const std::shared_ptr<const Folder>& Current() const { return levels_.back().folder; }
    // Goes into a sub-folder of the current one as its listing showed it. It is entered only
    // while the name still leads to that folder: not when it was swapped for a link or for
    // another folder meanwhile.
    void Enter(const FindEntry& listed);
    // Back to the folder above; the start is never left.
    void Leave();
    std::size_t Depth() const { return levels_.size() - 1; }

private:
    struct Level {
        std::string name; // host name in the folder above
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::shared_ptr<const Folder> folder;
        bool lost = false; // not entered, or not found again as it was
    };
    void Reopen(std::size_t level, const Folder* child);

    std::vector<Level> levels_;
    std::size_t held_ = 0;        // levels below the start that hold a descriptor
    std::size_t releaseFrom_ = 1; // no level above this one holds a descriptor, but the start
};

// While it lives, a Windows-form folder path is bound to an open folder on this thread: the
// size query, ReadFile and DeleteFile reach what a path inside it names through that
// descriptor, not by the path, so neither a folder swapped for a link since it was opened nor
// a path too long for the host changes what they reach. Bindings nest; the innermost that
// holds the path serves it.
class FolderBinding {
public:
    FolderBinding(std::shared_ptr<const Folder> folder, std::string windowsPath);
    ~FolderBinding();
    FolderBinding(const FolderBinding&) = delete;
    FolderBinding& operator=(const FolderBinding&) = delete;

    const std::shared_ptr<const Folder>& Bound() const { return folder_; }
    const std::string& Path() const { return path_; }

private:
    std::shared_ptr<const Folder> folder_;
    std::string path_;
};

// ---- Files --------------------------------------------------------------------------------
// Which file an entry is and the state of its contents: two equal identities taken at two
// moments mean the same file, neither resized nor written in between (any write or
// truncation moves the change time, also one whose times are put back afterwards).
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    long long Size = 0;
    long long ModifiedNs = 0;
    long long ChangedNs = 0;
    long long BornNs = 0; // 0 where the file system does not keep it
    bool operator==(const FileIdentity&) const = default;
};

// How a file stands now against an identity taken of it before.
enum class FileChange {
    Unchanged,
    // The same file (device, inode and birth), its size and modification time as they were,
    // but its change time moved: a link made or removed, a permission changed, or a write
    // whose times were put back (touch -r, cp -p, rsync -t). Only its bytes can tell which.
    OnlyChangeTime,
    // Resized or written, or another file (a freed inode number given to a new file counts).
    Changed,
};
FileChange HowFileChanged(const FileIdentity& then, const FileIdentity& now);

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

    // Usual: a file under a lease is opened again after short pauses, for at most
    // LeaseWaitLimit in all, as a check's read does; None: once, without waiting (EWOULDBLOCK).
    enum class LeaseWait { Usual, None };
    static File OpenRead(std::string_view windowsPath, std::error_code& error, LeaseWait wait = LeaseWait::Usual);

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

// Whether the bytes of an open file are still those it held when the watch began, as the kernel
// tells it rather than the file's times (which a write stamps once, when it begins): every
// write, truncation or allocation queues an event on the file itself before the call that made
// it returns, whatever name, descriptor or mount it came through, and so does the last close
// of a writer (a write through a shared mapping shows then at the latest). Where the process
// may take a lease on the file it also knows whether anybody holds the file open for writing
// (a writable mapping among them), and while somebody does nothing is vouched for. A watch
// that could not be set up vouches for nothing.
class ContentWatch {
public:
    ContentWatch() = default;
    // Watches the open file from now on; the file may be closed afterwards.
    explicit ContentWatch(const File& file);
    ~ContentWatch();
    ContentWatch(ContentWatch&& other) noexcept;
    ContentWatch& operator=(ContentWatch&& other) noexcept;
    ContentWatch(const ContentWatch&) = delete;
    ContentWatch& operator=(const ContentWatch&) = delete;

    bool Watching() const { return watch_ >= 0; }
    // True when no change of the bytes can have ended since the watch began and none is under
    // way where that can be known. Once false, false for good. Any thread may ask.
    bool Unchanged() const;

private:
    void Release() noexcept;

    int fd_ = -1;    // a descriptor of the file's own, for the lease that tells of writers
    int watch_ = -1; // the kernel's watch of the file
    std::uint64_t since_ = 0; // the changes seen when the watch began
    // The opens seen when writers were last looked for and none found; none yet at first.
    mutable std::atomic<std::uint64_t> lookedForWriters_{UINT64_MAX};
};

// Whether a folder's entries are still those it held when the watch began, as the kernel
// tells it: every entry made, removed or renamed in or out queues an event on the folder before
// the call that made it returns, and so does a change of the folder's own permissions. A watch
// that could not be set up vouches for nothing. Only what this machine does is seen.
class EntriesWatch {
public:
    // Watches the folder open as the descriptor (O_PATH will do) from now on.
    explicit EntriesWatch(int folder);
    ~EntriesWatch();
    EntriesWatch(EntriesWatch&& other) noexcept;
    EntriesWatch& operator=(EntriesWatch&&) = delete;
    EntriesWatch(const EntriesWatch&) = delete;
    EntriesWatch& operator=(const EntriesWatch&) = delete;

    bool Watching() const { return watch_ >= 0; }
    // True when no entry of the folder can have changed since the watch began.
    bool Unchanged() const;

private:
    int watch_ = -1;
    std::uint64_t since_ = 0;
};

// The identity of the regular file at the path (symbolic links followed); nullopt when the
// path names no regular file.
std::optional<FileIdentity> RegularFileIdentity(std::string_view windowsPath);

// True when the path names an existing regular file (a folder does not count).
bool FileExists(std::string_view windowsPath);
// True when the path names an existing folder.
bool DirectoryExists(std::string_view windowsPath);
// The size of the entry at the path (a link is not followed), or nullopt with error set
// (ENOENT when the path is not found). Paths inside a FolderBinding are reached through it.
std::optional<std::uint64_t> FileSize64(std::string_view windowsPath, std::error_code& error);

// A file as a read found it: the folder it lay in, held open, its host name there and which
// file it was while it was read.
struct FoundFile {
    std::shared_ptr<const Folder> Location;
    std::string Name;
    FileIdentity Identity;
    // False when the file changed during every pass of the read and no two passes read the
    // same bytes: they may mix two of its states, so it is never deleted on them.
    bool Settled = true;
    bool Valid() const { return Location != nullptr; }
};

// Reads hand the bytes over in blocks of at most this many, each as soon as it has landed.
inline constexpr std::size_t ReadBlockSize = 128 * 1024;
// Passes of one read over a file that keeps changing while it is read.
inline constexpr int ReadPasses = 4;
// How long a read waits, in all, for a program holding a lease on the file to let it go.
inline constexpr std::chrono::milliseconds LeaseWaitLimit{2000};

// What a read tells the one who asked for it while it runs, on the reading thread.
class ReadObserver {
public:
    // A pass over the file begins at its first byte: the blocks of an earlier pass are void.
    virtual void PassBegins() {}
    // These bytes have just landed, right after those of the previous block of the pass.
    virtual void Landed(std::span<const unsigned char> /*bytes*/) {}
    // True when the pass that has just ended read the very bytes of the pass before it: the
    // file then held still in what matters, its bytes, whatever its times did meanwhile (a
    // permission changed, a link made). False unless the observer keeps what to compare by.
    virtual bool PassRepeatsLast() { return false; }
    // The file is held by another program under a lease (as file servers hold files for their
    // clients' locks), which the open has asked it to give up: wait about this long before the
    // file is opened again. Sleeps unless overridden.
    virtual void Pause(std::chrono::milliseconds span);

    virtual ~ReadObserver() = default;
};

// Reads the regular file at the path from one descriptor into buffer: at most buffer.size()
// bytes, whatever the file does meanwhile, so a count of buffer.size() means the file held at
// least that many. The last part is not followed when it is a link, and nothing but a regular
// file is opened (so no FIFO, device or socket can block or feed the read for ever); a file
// under a lease is opened again after short pauses, for at most LeaseWaitLimit in all. The
// bytes are one state of the file: when its size, modification or change time moved between
// the open (or the start of a later pass) and the end of the pass, it is read again, in
// ReadPasses passes at most, and found.Settled tells whether the last one held still, or read
// the bytes of the one before it (the observer's PassRepeatsLast). Paths
// inside a FolderBinding are reached through it, every other path below its drive root without
// links. nullopt with error set when the file cannot be opened or read; found then stays
// invalid.
std::optional<std::size_t> ReadFile(std::string_view windowsPath, std::span<unsigned char> buffer,
                                    ReadObserver& observer, FoundFile& found, std::error_code& error);
std::optional<std::size_t> ReadFile(std::string_view windowsPath, std::span<unsigned char> buffer, FoundFile& found,
                                    std::error_code& error);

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
// Tells a deletion whether the bytes a file holds now are those a read found in it: they are
// handed over as they are read again, in one pass.
class ContentComparison : public ReadObserver {
public:
    virtual bool Matches() = 0;
};

// Removes the file a read found, from the folder it was found in, and only while its name
// there still refers to it unchanged: a file renamed over it or written since is kept, and so
// is the name in a folder put in its place (ESTALE); a file that did not hold still while it
// was read is kept too (EBUSY). When only its change time moved (OnlyChangeTime), it is read
// once more and removed only when the comparison says its bytes are those found; without a
// comparison it is kept. Otherwise as DeleteFile.
bool DeleteFoundFile(const FoundFile& file, ContentComparison& sameContent, std::error_code& error);
bool DeleteFoundFile(const FoundFile& file, std::error_code& error);

// ---- Text ---------------------------------------------------------------------------------
// The lower-case form of one byte under the user's locale (LC_CTYPE), as single-byte text.
unsigned char CharLowerByte(unsigned char c);

} // namespace win
