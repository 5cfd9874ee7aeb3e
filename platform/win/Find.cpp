// Folder listings by pattern and attribute filter, and the wildcard match they use. A folder's
// entries are read from the file system once for as long as it stays unchanged: what a reading
// found is kept as the folder's record, and a name without wildcards is found in it by its
// letters, so a look-up in a large folder costs about what it costs in a small one.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <list>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace win {
namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What an entry looks like without following it when it is a link.
struct EntryFacts {
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool mountRoot = false;
};

bool Examine(int folder, const char* name, EntryFacts& facts)
{
    struct statx stx {};
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_INO, &stx) == 0) {
        facts.mode = stx.stx_mode;
        facts.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        facts.inode = stx.stx_ino;
        facts.mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
            && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    facts.mode = st.st_mode;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    return true;
}

std::uint32_t Attributes(std::string_view name, const EntryFacts& facts, dev_t folderDevice, bool dotEntry)
{
    std::uint32_t attributes = 0;
    if (S_ISDIR(facts.mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
        // A bind mount shares its device with the parent, so the device alone misses it.
        if (facts.mountRoot || (!dotEntry && facts.device != folderDevice))
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISREG(facts.mode)) {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    } else {
        attributes |= FILE_ATTRIBUTE_SYSTEM;
        if (S_ISLNK(facts.mode))
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if ((facts.mode & S_IWUSR) == 0 && !S_ISLNK(facts.mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (!dotEntry && !name.empty() && name.front() == '.')
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

bool PassesFilter(std::uint32_t attributes, std::uint32_t filter)
{
    constexpr std::uint32_t filtered = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_VOLUME
        | FILE_ATTRIBUTE_DIRECTORY;
    return (attributes & filtered & ~filter) == 0;
}

bool HasWildcard(std::string_view mask)
{
    return mask.find_first_of("*?") != std::string_view::npos;
}

bool FoldedEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::uint64_t FoldedHash(std::string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(LowerAscii(c));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Whether every change of the folder's entries is made through this machine's kernel, which
// then tells of it (EntriesWatch). Changes on network, clustered and layered file systems may
// come from elsewhere or from below, unseen: those are not relied on.
bool ChangesComeThroughThisKernel(int fd)
{
    struct statfs facts {};
    if (::fstatfs(fd, &facts) != 0)
        return false;
    // ext2, ext3 and ext4 share one magic number; ntfs3 has none in the headers.
    constexpr unsigned long ntfs3 = 0x7366746E;
    constexpr unsigned long local[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
                                       MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, ntfs3,             TMPFS_MAGIC};
    for (const unsigned long type : local) {
        if (static_cast<unsigned long>(facts.f_type) == type)
            return true;
    }
    return false;
}

std::atomic<std::size_t> folderReads{0};

// The records kept on one thread use at most this much memory.
constexpr std::size_t RecordBudget = 32 << 20;
constexpr std::size_t KeptRecords = 16;

// The entries of one folder as one reading found them, in the order the file system gave them,
// with their names filed by ASCII letter case folded, as masks match them.
class FolderRecord {
public:
    FolderRecord(std::uint64_t device, std::uint64_t inode, EntriesWatch watch)
        : device_(device), inode_(inode), watch_(std::move(watch))
    {
    }

    void Add(std::string_view name, bool mayBeFolder)
    {
        const auto index = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()),
                            mayBeFolder, None});
        names_.append(name);
        if (mayBeFolder)
            folders_.push_back(index);
    }
    // Files every entry by its folded name; after the last Add.
    void File()
    {
        std::size_t size = 1;
        while (size < entries_.size())
            size *= 2;
        buckets_.assign(size, None);
        for (std::uint32_t i = 0; i < entries_.size(); ++i) {
            std::uint32_t& head = buckets_[FoldedHash(Name(i)) & (size - 1)];
            entries_[i].next = head;
            head = i;
        }
    }

    bool Describes(std::uint64_t device, std::uint64_t inode) const { return device == device_ && inode == inode_; }
    // True while no entry of the folder can have changed since the reading began.
    bool Current() const { return watch_.Unchanged(); }
    std::size_t Bytes() const
    {
        return sizeof *this + names_.capacity() + entries_.capacity() * sizeof(Entry)
            + (buckets_.capacity() + folders_.capacity()) * sizeof(std::uint32_t);
    }

    std::size_t Count() const { return entries_.size(); }
    std::string_view Name(std::size_t i) const { return {names_.data() + entries_[i].offset, entries_[i].length}; }
    bool MayBeFolder(std::size_t i) const { return entries_[i].mayBeFolder; }
    // The entries that the file system did not name as anything but a folder, in order.
    const std::vector<std::uint32_t>& Folders() const { return folders_; }
    // The entries whose names are this one but for ASCII letter case, in order.
    std::vector<std::uint32_t> Named(std::string_view hostName) const
    {
        std::vector<std::uint32_t> found;
        if (buckets_.empty())
            return found;
        for (std::uint32_t i = buckets_[FoldedHash(hostName) & (buckets_.size() - 1)]; i != None; i = entries_[i].next) {
            if (FoldedEqual(Name(i), hostName))
                found.push_back(i);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    static constexpr std::uint32_t None = 0xFFFFFFFF;
    struct Entry {
        std::uint32_t offset;
        std::uint16_t length; // a host name has at most 255 bytes
        bool mayBeFolder;
        std::uint32_t next; // the next entry filed in the same bucket
    };

    std::uint64_t device_;
    std::uint64_t inode_;
    EntriesWatch watch_;
    std::string names_; // back to back
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> buckets_;
    std::vector<std::uint32_t> folders_;
};

// The records of the folders read last on this thread, the latest first.
class FolderRecords {
public:
    // The record of the folder, while its entries are still those it was read with.
    const FolderRecord* Find(const Folder& folder)
    {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (!it->Describes(folder.Device(), folder.Inode()))
                continue;
            if (!it->Current()) {
                Drop(it);
                return nullptr;
            }
            kept_.splice(kept_.begin(), kept_, it);
            return &kept_.front();
        }
        return nullptr;
    }
    void Keep(FolderRecord record)
    {
        bytes_ += record.Bytes();
        kept_.push_front(std::move(record));
        while (kept_.size() > KeptRecords || bytes_ > RecordBudget)
            Drop(std::prev(kept_.end()));
    }

private:
    void Drop(std::list<FolderRecord>::iterator it)
    {
        bytes_ -= it->Bytes();
        kept_.erase(it);
    }

    std::list<FolderRecord> kept_;
    std::size_t bytes_ = 0;
};

thread_local FolderRecords records;

template <class Add>
void ListDotEntries(const Folder& folder, std::string_view mask, Add&& add)
{
    if (folder.IsRoot())
        return;
    for (const char* dot : {".", ".."}) {
        EntryFacts facts;
        if (WildcardMatch(mask, dot) && Examine(folder.Descriptor(), dot, facts))
            add(dot, facts, true);
    }
}

// Reads the folder's entries from the file system (through listed, a descriptor of it opened
// for reading) and hands each to consider as it comes. The reading is kept as the folder's
// record, watched from before it began: every later change of its entries, also one while it
// is read, is told by the watch, which ends the record. False when the folder cannot be read.
template <class Consider>
bool ReadEntries(const Folder& folder, detail::Descriptor listed, Consider&& consider)
{
    std::optional<FolderRecord> record;
    if (ChangesComeThroughThisKernel(listed.Get())) {
        EntriesWatch watch(folder.Descriptor());
        if (watch.Watching())
            record.emplace(folder.Device(), folder.Inode(), std::move(watch));
    }
    DIR* dir = ::fdopendir(listed.Get());
    if (dir == nullptr)
        return false;
    listed.Release(); // closedir below releases it
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (record) {
            record->Add(name, mayBeFolder);
            if (record->Bytes() > RecordBudget)
                record.reset();
        }
        consider(name, mayBeFolder);
    }
    ::closedir(dir);
    ++folderReads;
    if (record) {
        record->File();
        records.Keep(std::move(*record));
    }
    return true;
}

} // namespace

std::size_t FolderReads()
{
    return folderReads.load(std::memory_order_relaxed);
}

bool WildcardMatch(std::string_view mask, std::string_view name)
{
    // Iterative match with one back-track point, the last "*" seen.
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    // As on Windows, a closing ".*" also matches a name without a dot ("*.*", "readme.*").
    if (mask.substr(m) == ".*")
        return true;
    return m == mask.size();
}

FindHandle::FindHandle(std::string_view pattern, std::uint32_t attributeFilter, Limit limit)
{
    std::size_t split = pattern.size();
    while (split > 0 && !detail::IsSeparator(pattern[split - 1]) && pattern[split - 1] != ':')
        --split;
    const std::string_view folderPart = pattern.substr(0, split);
    const std::string_view mask = pattern.substr(split);
    if (folderPart.empty() || mask.empty())
        return;
    std::error_code error;
    const Folder folder = Folder::Open(folderPart, error);
    if (folder.Valid())
        List(folder, mask, attributeFilter, limit);
}

FindHandle::FindHandle(const Folder* folder, std::string_view mask, std::uint32_t attributeFilter, Limit limit)
{
    if (folder != nullptr && folder->Valid() && !mask.empty())
        List(*folder, mask, attributeFilter, limit);
}

void FindHandle::List(const Folder& folder, std::string_view mask, std::uint32_t attributeFilter, Limit limit)
{
    const int at = folder.Descriptor();
    const auto folderDevice = static_cast<dev_t>(folder.Device());
    auto add = [&](std::string name, const EntryFacts& facts, bool dotEntry) {
        const std::uint32_t attributes = Attributes(name, facts, folderDevice, dotEntry);
        if (PassesFilter(attributes, attributeFilter))
            entries_.push_back({std::move(name), attributes, static_cast<std::uint64_t>(facts.device),
                                static_cast<std::uint64_t>(facts.inode)});
    };
    // Every name that matches a mask without wildcards is this one but for ASCII letter case,
    // since only letters fold and the Windows form keeps every letter of the host name.
    const bool oneName = !HasWildcard(mask);
    const std::string hostMask = oneName ? HostName(mask) : std::string();
    auto consider = [&](std::string_view hostName, bool mayBeFolder) {
        // Saves examining every file of a folder when only its sub-folders are wanted.
        if (limit == Limit::Folders && !mayBeFolder)
            return;
        if (oneName && !FoldedEqual(hostName, hostMask))
            return;
        std::string name = WindowsName(hostName);
        if (!WildcardMatch(mask, name))
            return;
        EntryFacts facts;
        // An entry removed since the folder was read is no longer there to list.
        if (Examine(at, std::string(hostName).c_str(), facts))
            add(std::move(name), facts, false);
    };

    const FolderRecord* record = records.Find(folder);
    detail::Descriptor listed;
    if (record == nullptr) {
        listed = detail::Descriptor(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listed.Valid())
            return;
    }
    // The dot entries come first; a drive root lists neither, as on Windows.
    ListDotEntries(folder, mask, add);
    if (record == nullptr) {
        if (!ReadEntries(folder, std::move(listed), consider)) {
            entries_.clear();
            return;
        }
    } else if (oneName) {
        for (const std::uint32_t i : record->Named(hostMask))
            consider(record->Name(i), record->MayBeFolder(i));
    } else if (limit == Limit::Folders) {
        for (const std::uint32_t i : record->Folders())
            consider(record->Name(i), true);
    } else {
        for (std::size_t i = 0; i < record->Count(); ++i)
            consider(record->Name(i), record->MayBeFolder(i));
    }
    valid_ = true;
}

bool FindHandle::Next(FindEntry& entry)
{
    if (next_ >= entries_.size())
        return false;
    entry = std::move(entries_[next_++]);
    return true;
}

} // namespace win
