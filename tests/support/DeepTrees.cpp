/*
 * Builds, checks and removes folder chains deeper than the host's path limit by walking them one
 * name at a time with openat, mkdirat, fstatat and unlinkat. Each step holds the current folder's
 * descriptor and closes the parent once the child is reached. MakeDeepFile and DeepFileExists only
 * walk down from root. RemoveTree walks down and climbs back up through "..", and each folder is
 * emptied of non-folders by EmptyButFolders when it is entered. Failures throw std::system_error
 * built from errno, so errno must be kept intact between the failing call and Fail.
 */
#include "tests/support/DeepTrees.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Wraps the current errno, so it has to run before any other call that could change errno.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// O_NOFOLLOW makes a link in place of a folder fail to open instead of leading out of the tree,
// and O_DIRECTORY makes a plain file fail too; the result is -1 with errno set on failure.
int OpenFolder(int at, const std::string& name)
{
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes every entry of the open folder that is no folder, in one listing, and returns the
// names of the folders left in it.
std::vector<std::string> EmptyButFolders(int folder)
{
    // Opens "." afresh because fdopendir takes over the descriptor it is given and closedir closes
    // it; the caller's folder descriptor stays open.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        Fail("list");
    }
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW classes a link to a folder as a non-folder, so it is unlinked rather
        // than entered; an entry whose fstatat fails falls through to unlinkat.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            folders.push_back(std::move(name));
            continue;
        }
        if (::unlinkat(folder, name.c_str(), 0) != 0) {
            // closedir may change errno, so the unlink failure is saved and put back for Fail.
            const int failure = errno;
            ::closedir(dir);
            errno = failure;
            Fail("unlink " + name);
        }
    }
    ::closedir(dir);
    return folders;
}

} // namespace

std::vector<DeepChain> DeepChains()
{
    // Example: 3000 names "a" make a path of 3000 * 2 = 6000 bytes below root, and 17 names of 250
    // bytes make 17 * 251 = 4267, both past Linux's usual 4096-byte PATH_MAX.
    return {
        {"3,000 folders deep", std::vector<std::string>(3000, "a")},
        {"17 folders of 250-byte names", std::vector<std::string>(17, std::string(250, 'b'))},
    };
}

DescriptorLimit::DescriptorLimit(rlim_t limit)
{
    // The old limits are kept so that the destructor can restore them; only the soft limit is
    // lowered, so restoring it stays within the unchanged hard limit.
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
        Fail("getrlimit");
    struct rlimit lower = saved_;
    // Example: an old soft limit of 1024 and a limit of 20 give 20, while an old 16 and a limit of
    // 20 keep 16.
    lower.rlim_cur = std::min(saved_.rlim_cur, limit);
    if (::setrlimit(RLIMIT_NOFILE, &lower) != 0)
        Fail("setrlimit");
}

DescriptorLimit::~DescriptorLimit()
{
    ::setrlimit(RLIMIT_NOFILE, &saved_);
}

std::vector<std::string> MakeDeepFile(const std::string& root, const std::vector<std::string>& names,
                                      const std::string& fileName, const std::string& content)
{
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        Fail("open " + root);
    for (const std::string& name : names) {
        // EEXIST is accepted so that a chain can be made again over an existing one; the entry
        // must still be a real folder for OpenFolder to succeed.
        if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST)
            Fail("mkdir");
        const int next = OpenFolder(folder, name);
        ::close(folder);
        if (next < 0)
            Fail("open");
        folder = next;
    }
    const int file = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(folder);
    // A short write counts as a failure, just like an error.
    if (file < 0 || ::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        Fail("write");
    ::close(file);
    std::vector<std::string> parts = names;
    parts.push_back(fileName);
    return parts;
}

bool DeepFileExists(const std::string& root, const std::vector<std::string>& parts)
{
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Enters every part but the last, and a failed open stops the loop and gives false; with a
    // single part the file is looked up in root itself.
    for (std::size_t i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
        const int next = OpenFolder(folder, parts[i]);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    struct stat st {};
    // An empty parts list counts as not existing, and a dangling link counts as existing because
    // it is not followed.
    const bool exists = !parts.empty() && ::fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folder);
    return exists;
}

void RemoveTree(const std::string& root)
{
    ::chmod(root.c_str(), 0700);
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened, for example one already removed, is left alone without an
    // error.
    if (folder < 0)
        return;
    // From root down to the folder being emptied: each folder's name and the sub-folders it
    // has left to remove. No descriptor is kept for them, and each folder is listed once.
    struct Level {
        std::string name;
        std::vector<std::string> folders;
    };
    // Root's level has an empty name because root is removed at the end by its path, not through a
    // parent.
    std::vector<Level> trail{{std::string(), EmptyButFolders(folder)}};
    for (;;) {
        std::vector<std::string>& left = trail.back().folders;
        if (!left.empty()) {
            std::string name = std::move(left.back());
            left.pop_back();
            ::fchmodat(folder, name.c_str(), 0700, 0);
            const int next = OpenFolder(folder, name);
            if (next < 0)
                Fail("open " + name);
            ::close(folder);
            folder = next;
            trail.push_back(Level{std::move(name), EmptyButFolders(folder)});
            continue;
        }
        // Only root's level remains and it has nothing left to visit, so the whole tree below root
        // is gone.
        if (trail.size() == 1)
            break;
        // Climbs through ".." instead of keeping a descriptor per level, so depth costs only
        // memory for names, never descriptors.
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        if (parent < 0)
            Fail("open ..");
        folder = parent;
        // The emptied child is removed from its parent once the parent is held, under the name
        // kept in the trail.
        if (::unlinkat(folder, trail.back().name.c_str(), AT_REMOVEDIR) != 0)
            Fail("rmdir " + trail.back().name);
        trail.pop_back();
    }
    ::close(folder);
    ::rmdir(root.c_str());
}
