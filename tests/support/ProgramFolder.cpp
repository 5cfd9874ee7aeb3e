#include "tests/support/ProgramFolder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

ProgramFolder::ProgramFolder(std::vector<std::string> files)
    : folder_(fs::read_symlink("/proc/self/exe").parent_path().string()), files_(std::move(files))
{
    const std::string lockPath = folder_ + "/.program-folder.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "open " + lockPath);
    while (::flock(lockFd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(lockFd_);
            throw std::system_error(error, std::generic_category(), "flock " + lockPath);
        }
    }
    RemoveFiles();
}

ProgramFolder::~ProgramFolder()
{
    RemoveFiles();
    ::close(lockFd_); // releases the lock
}

std::string ProgramFolder::Host(std::string_view name) const
{
    return folder_ + "/" + std::string(name);
}

void ProgramFolder::RemoveFiles() const
{
    for (const std::string& name : files_) {
        const std::string path = Host(name);
        ::chmod(path.c_str(), 0644); // a test may have left it read-only
        std::error_code error;
        fs::remove(path, error);
    }
}
