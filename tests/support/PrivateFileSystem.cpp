#include "tests/support/PrivateFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

std::string Failed(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

PrivateFileSystem::PrivateFileSystem()
{
    namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (namespace_ < 0 || cwd_ < 0) {
        reason_ = Failed("open");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        reason_ = Failed("unshare");
        return;
    }
    left_ = true;
    // The copied mounts may share their mounts with the machine's: made private first, so that
    // the tmpfs stays in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason_ = Failed("mount --make-rprivate /");
        Leave();
        return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "qwn-private-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        reason_ = Failed("mkdtemp");
        Leave();
        return;
    }
    if (::mount("qwn-private", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0755") != 0) {
        reason_ = Failed("mount tmpfs");
        ::rmdir(folder.c_str());
        Leave();
        return;
    }
    folder_ = std::move(folder);
}

PrivateFileSystem::~PrivateFileSystem()
{
    if (!folder_.empty()) {
        ::umount2(folder_.c_str(), MNT_DETACH);
        ::rmdir(folder_.c_str());
    }
    Leave();
    if (cwd_ >= 0)
        ::close(cwd_);
    if (namespace_ >= 0)
        ::close(namespace_);
}

void PrivateFileSystem::Leave()
{
    if (!left_)
        return;
    left_ = false;
    // Back in the namespace it came from, the thread starts at its root: its folder is set again.
    if (::setns(namespace_, CLONE_NEWNS) == 0)
        (void)::fchdir(cwd_);
}
