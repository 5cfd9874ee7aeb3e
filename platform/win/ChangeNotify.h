#pragma once
// Change notification for a folder tree through completion ports.
//
// A folder is opened for change notification and associated with a completion port; each
// ReadDirectoryChangesW starts one pending read that completes, through the port, with
// FILE_NOTIFY_INFORMATION records written into the caller's buffer:
//
//     offset 0  NextEntryOffset  bytes from this record to the next; 0 in the last one
//     offset 4  Action           FILE_ACTION_ADDED ... FILE_ACTION_RENAMED_NEW_NAME
//     offset 8  FileNameLength   length of the name in bytes (two per UTF-16 code unit)
//     offset 12 FileName         the name relative to the watched folder, "\"-separated,
//                                UTF-16 without a terminator
//
// Every record starts on a 4-byte boundary of the buffer. A read completes with byte count 0
// and a status of its own, each said once, when the record of changes has a gap:
//
//     ENOBUFS  changes were lost: more came at once than the kernel's queue holds, or than the
//              layer keeps waiting (64 MiB of them, names and bookkeeping included: hundreds
//              of thousands). What was waiting is kept, and the reads that follow report as
//              modified every regular file of the tree changed since the record was last
//              whole (less a margin: the clock's tick and the step of the drive's file times,
//              2 s on vfat), and every regular file below a folder whose own change or
//              modification time is that recent (it was renamed, moved in, made, or made
//              readable), found by a walk that feeds them as the reads take them; a second
//              loss during that walk, or a folder moved under it, makes it walk again and is
//              not said again.
//     ENOSPC   the system's limit of inotify watches left part of the tree unwatched; the
//              rest of the tree is still watched.
//     EACCES   a folder of the tree cannot be read, so inotify cannot watch it; it is watched
//              once its permissions let it, and its files changed since the watch began are
//              then reported as modified.
//
// A read also completes with byte count 0 (and no status) when the next record alone is
// longer than the buffer; that record is dropped. And it completes with byte count 0 and the
// status of the failure (ENOMEM, say) when the watch could not wait for events, said once
// until a wait works again; the watch goes on, and the events wait in the kernel meanwhile.
//
// Two backends stand behind the calls. fanotify (one filesystem or mount mark per watched
// folder, names resolved from the folder handle each event carries, the events of folders
// outside the tree dropped by the kernel once such a folder is known, a kernel queue without
// a limit) where the process may use it, which needs CAP_SYS_ADMIN; recursive inotify otherwise (a watch on every folder of
// the tree, added as folders appear). The first read of an inotify watch returns once the
// tree is watched, or after 100 ms at most: the rest of a large tree is watched in the
// background, and a file written meanwhile in a folder whose watch came later is reported as
// modified all the same. Names are reported whole at any depth, deeper than PATH_MAX too.
// Neither backend crosses into another file system mounted below the watched folder, nor into
// a bind mount (of this file system too), as a watch of a Windows volume stays on that
// volume. Reading, mapping or hashing a file is never a change: no access, open or
// close-without-write events are asked for. A burst of writes to one file that waits for the
// next read is reported once.
//
// On Linux a rename is how new content reaches a name, so under a mask with
// FILE_NOTIFY_CHANGE_LAST_WRITE a regular file renamed within the tree, moved into it or
// renamed over another name is also reported as FILE_ACTION_MODIFIED under its new name
// (after its rename records, when those are asked for), and so is every regular file below a
// folder moved into the tree (or renamed in it while a walk of the tree it came in has yet to
// reach it). So is a new name of a file that has content already: a hard
// link made in the tree, or an O_TMPFILE file linked to a name (and written after the link);
// a file created empty is not. Both backends report the same records for the same operations.
//
// The environment variable QWN_NOTIFY_BACKEND ("fanotify", "inotify", or unset for the
// automatic choice) picks the backend; SetChangeBackend overrides it. Like everything in this
// layer the calls report std::error_code and throw nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace win {

inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_CREATION = 0x040;
inline constexpr std::uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x100;

inline constexpr std::uint32_t FILE_ACTION_ADDED = 1;
inline constexpr std::uint32_t FILE_ACTION_REMOVED = 2;
inline constexpr std::uint32_t FILE_ACTION_MODIFIED = 3;
inline constexpr std::uint32_t FILE_ACTION_RENAMED_OLD_NAME = 4;
inline constexpr std::uint32_t FILE_ACTION_RENAMED_NEW_NAME = 5;

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// The fixed part of a change record; the name follows at FileNameOffset. Read records with
// memcpy from the buffer rather than through this type: the name runs past the struct.
struct FILE_NOTIFY_INFORMATION {
    std::uint32_t NextEntryOffset;
    std::uint32_t Action;
    std::uint32_t FileNameLength;
};
inline constexpr std::size_t FileNameOffset = 12;

// The record of one overlapped read, five 32-bit words. When the read completes the layer
// stores its status in Internal (0, or the errno value) and its byte count in InternalHigh.
struct OVERLAPPED {
    std::uint32_t Internal = 0;
    std::uint32_t InternalHigh = 0;
    std::uint32_t Offset = 0;
    std::uint32_t OffsetHigh = 0;
    std::uint32_t hEvent = 0;
};

enum class ChangeBackend { Automatic, Fanotify, Inotify };

namespace detail {
class ChangeWatch;
struct PortQueue;
} // namespace detail

class CompletionPort;

// A folder opened for change notification (CreateFileA with FILE_LIST_DIRECTORY, every
// sharing mode, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS and FILE_FLAG_OVERLAPPED).
class DirectoryHandle {
public:
    DirectoryHandle() noexcept;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    bool Valid() const { return watch_ != nullptr; }
    // Ends the watch. A pending read completes through the port with byte count 0, its
    // overlapped record and the status ECANCELED.
    void Close() noexcept;
    // The backend the reads use: Automatic until the first read has chosen one.
    ChangeBackend Backend() const;

private:
    friend DirectoryHandle OpenDirectoryForChanges(std::string_view, std::error_code&);
    friend class CompletionPort;
    friend CompletionPort CreateIoCompletionPort(DirectoryHandle&, std::uintptr_t, std::error_code&);
    friend bool ReadDirectoryChangesW(DirectoryHandle&, void*, std::uint32_t, bool, std::uint32_t,
                                      std::uint32_t*, OVERLAPPED*, std::error_code&);
    std::shared_ptr<detail::ChangeWatch> watch_;
};

// An I/O completion port: a queue of completion packets that threads wait on.
class CompletionPort {
public:
    CompletionPort() noexcept;
    ~CompletionPort();
    CompletionPort(CompletionPort&& other) noexcept;
    CompletionPort& operator=(CompletionPort&& other) noexcept;
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    bool Valid() const { return queue_ != nullptr; }
    // Drops the packets still queued; a thread still waiting returns with EBADF. Completions
    // of a folder associated with a closed port go nowhere.
    void Close() noexcept;

private:
    friend CompletionPort CreateIoCompletionPort(std::error_code&);
    friend CompletionPort CreateIoCompletionPort(DirectoryHandle&, std::uintptr_t, std::error_code&);
    friend bool GetQueuedCompletionStatus(CompletionPort&, std::uint32_t&, std::uintptr_t&, OVERLAPPED*&,
                                          std::uint32_t, std::error_code&);
    friend bool PostQueuedCompletionStatus(CompletionPort&, std::uint32_t, std::uintptr_t, OVERLAPPED*,
                                           std::error_code&);
    std::shared_ptr<detail::PortQueue> queue_;
};

// Opens an existing folder, given in Windows form. Fails with ENOENT when the path or its
// drive does not exist, ENOTDIR when it is no folder, EACCES when it cannot be listed.
DirectoryHandle OpenDirectoryForChanges(std::string_view windowsPath, std::error_code& error);

// A new port with no file associated.
CompletionPort CreateIoCompletionPort(std::error_code& error);
// A new port with the folder associated: every completed read of the folder is queued on it
// with this key. A folder can be associated with one port only (EINVAL for a second one).
CompletionPort CreateIoCompletionPort(DirectoryHandle& directory, std::uintptr_t completionKey,
                                      std::error_code& error);

// Starts a pending read of the changes in the folder (and in every folder below it with
// watchSubtree) that notifyFilter (FILE_NOTIFY_CHANGE_* bits) selects. The first read starts
// the watch; changes made after it returned are kept for the reads that follow. Returns at
// once; the read completes through the folder's port with overlapped. The buffer must start
// on a 4-byte boundary and stay valid until the completion has been taken from the port;
// bytesReturned is not written (the count comes with the completion). Fails with EINVAL for a
// bad buffer, a folder without a port or a read already pending, EBADF for a closed handle.
bool ReadDirectoryChangesW(DirectoryHandle& directory, void* buffer, std::uint32_t length, bool watchSubtree,
                           std::uint32_t notifyFilter, std::uint32_t* bytesReturned, OVERLAPPED* overlapped,
                           std::error_code& error);

// Waits up to timeoutMs (INFINITE: without a limit) for the next packet of the port. True
// for a packet of a successful read or a posted one. False with overlapped set for a read
// that completed with a failure (error holds its status), false with overlapped null when
// the wait timed out (ETIMEDOUT) or the port was closed (EBADF).
bool GetQueuedCompletionStatus(CompletionPort& port, std::uint32_t& bytes, std::uintptr_t& completionKey,
                               OVERLAPPED*& overlapped, std::uint32_t timeoutMs, std::error_code& error);
// Queues a packet of its own; a waiter receives exactly these values.
bool PostQueuedCompletionStatus(CompletionPort& port, std::uint32_t bytes, std::uintptr_t completionKey,
                                OVERLAPPED* overlapped, std::error_code& error);

// ---- Names ----------------------------------------------------------------------------------
// Host names are bytes; the records carry UTF-16. A name is decoded as UTF-8 sequence by
// sequence; a byte that is not part of a valid UTF-8 sequence becomes the lone surrogate
// U+DC00 + byte. WideToAnsi, the narrowing that readers of the records use, reverses this
// exactly, so a name taken from a record finds the host file again whatever its bytes are.
// Lone surrogates that no byte produced become "?".
std::u16string HostNameToWide(std::string_view hostName);
std::string WideToAnsi(std::u16string_view text);

// ---- Backend choice -------------------------------------------------------------------------
// Automatic (the default) follows QWN_NOTIFY_BACKEND and otherwise takes fanotify where it
// can be used and inotify elsewhere. With Fanotify the first read fails when fanotify cannot
// watch the folder. Applies to watches started afterwards.
void SetChangeBackend(ChangeBackend backend);
// True when a fanotify watch can be set on the file system of the folder (Windows form);
// otherwise false with the reason in reason.
bool FanotifyUsable(std::string_view windowsPath, std::string& reason);

} // namespace win
