#pragma once
// A write into a file that has begun and stops before its first byte lands, until it is let
// go: the kernel has stamped the file's times and holds the writer's lock on it, and is
// copying from a page of the writer's that is not there yet (a userfaultfd page), as a write
// from a slow source or a stalled page does. Needs userfaultfd for kernel copies, which takes
// CAP_SYS_PTRACE unless vm.unprivileged_userfaultfd is set.

#include <string>
#include <sys/types.h>
#include <thread>

class HeldWrite {
public:
    // Whether a write can be held here; why not, when it cannot.
    static bool Possible(std::string& why);

    // Starts pwrite(fd, bytes, offset) on a thread of its own and returns once it has stopped
    // at its first byte. The descriptor must stay open until the write has been let go.
    HeldWrite(int fd, std::string bytes, off_t offset);
    // Lets the write go on and waits for its end; the count it wrote, or -1.
    ssize_t Release();
    // Lets it go too.
    ~HeldWrite();
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;

    bool Holding() const { return holding_; }

private:
    std::string bytes_;
    int uffd_ = -1;
    void* pages_ = nullptr;
    std::size_t length_ = 0;
    std::thread writer_;
    ssize_t written_ = -1;
    bool holding_ = false;
    bool released_ = false;
};
