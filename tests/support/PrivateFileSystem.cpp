/*
 * Gives a test a file system of its own. Enter takes the calling thread into a new mount namespace
 * whose mounts are all private, and makes a fresh temporary folder. A constructor then mounts on
 * that folder either a 256 MiB tmpfs or an image made by an outside command and attached to a loop
 * device. Any failure stores its text in reason_, undoes the steps done so far and calls Leave, so
 * Folder() stays empty. The destructor unmounts while still inside the namespace, then returns the
 * thread to the one it came from.
 */
#include "tests/support/PrivateFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must be called right after the failing call and before anything that could
// change errno; the result reads like "unshare: Operation not permitted".
std::string Failed(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

bool PrivateFileSystem::Enter(std::string& folder)
{
    // Both are opened before unshare so that Leave can return the thread to the namespace and
    // folder it had.
    namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (namespace_ < 0 || cwd_ < 0) {
        reason_ = Failed("open");
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        reason_ = Failed("unshare");
        return false;
    }
    // This is set only once unshare has worked, so Leave does nothing for a thread that is still
    // in its first namespace.
    left_ = true;
    // The copied mounts may share their mounts with the machine's: made private first, so that
    // what is mounted here stays in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason_ = Failed("mount --make-rprivate /");
        Leave();
        return false;
    }
    folder = (std::filesystem::temp_directory_path() / "qwn-private-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        reason_ = Failed("mkdtemp");
        Leave();
        return false;
    }
    return true;
}

PrivateFileSystem::PrivateFileSystem()
{
    std::string folder;
    if (!Enter(folder))
        return;
    if (::mount("qwn-private", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=0755") != 0) {
        reason_ = Failed("mount tmpfs");
        ::rmdir(folder.c_str());
        Leave();
        return;
    }
    folder_ = std::move(folder);
}

PrivateFileSystem::PrivateFileSystem(const std::string& type, const std::vector<std::string>& make)
{
    std::string folder;
    if (!Enter(folder))
        return;
    if (!MountImage(type, make, folder)) {
        ::rmdir(folder.c_str());
        // The image file may exist even when MountImage failed; clearing image_ afterwards keeps
        // the destructor from unlinking it a second time.
        if (!image_.empty())
            ::unlink(image_.c_str());
        image_.clear();
        Leave();
        return;
    }
    ::chmod(folder.c_str(), 0755);
    folder_ = std::move(folder);
}

bool PrivateFileSystem::MountImage(const std::string& type, const std::vector<std::string>& make,
                                   const std::string& folder)
{
    image_ = folder + ".img";
    const int image = ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // 16 << 20 is 16 MiB, the size the new file system gets; O_EXCL keeps an existing file of that
    // name from being taken over.
    if (image < 0 || ::ftruncate(image, 16 << 20) != 0) {
        reason_ = Failed("image");
        if (image >= 0)
            ::close(image);
        return false;
    }
    // make must not be empty: its first word is the program that is run and the one named in the
    // reason. The argv pointers point into args, which outlives the spawn.
    std::vector<std::string> args = make;
    args.push_back(image_);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    // Its chatter goes nowhere: the test output is the tests'.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        reason_ = "cannot make the file system with " + make.front();
        ::close(image);
        return false;
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // When loop control cannot be opened, number stays -1 and the device open below is skipped, so
    // the failure is reported under "loop device".
    const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
    if (control >= 0)
        ::close(control);
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = number < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0 || ::ioctl(loop, LOOP_SET_FD, image) != 0) {
        reason_ = Failed("loop device");
        if (loop >= 0)
            ::close(loop);
        ::close(image);
        return false;
    }
    ::close(image);
    // The device lets go of the image once it is unmounted and closed.
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    ::ioctl(loop, LOOP_SET_STATUS64, &info);
    const bool mounted = ::mount(device.c_str(), folder.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, nullptr) == 0;
    if (!mounted)
        reason_ = Failed("mount");
    ::close(loop);
    return mounted;
}

PrivateFileSystem::~PrivateFileSystem()
{
    if (!folder_.empty()) {
        ::umount2(folder_.c_str(), MNT_DETACH);
        ::rmdir(folder_.c_str());
    }
    if (!image_.empty())
        ::unlink(image_.c_str());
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
