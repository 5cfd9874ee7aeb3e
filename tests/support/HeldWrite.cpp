/*
 * Holds a pwrite partway by making its source buffer an anonymous mapping registered with
 * userfaultfd whose pages are still missing. The writer thread's pwrite faults on the first page,
 * and the constructor waits up to 30 s for that fault message. Release fills every page with
 * UFFDIO_COPY so that the stalled copy goes on, then joins the writer, unmaps the pages and closes
 * the userfaultfd. Release returns the stored count when called again, and the destructor calls
 * it.
 */
#include "tests/support/HeldWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int OpenUserfaultfd()
{
    // O_NONBLOCK makes read return at once, so the constructor waits with poll instead.
    const int fd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (fd < 0)
        return -1;
    uffdio_api api{};
    // The API handshake must succeed before any registration, and a refusal counts as userfaultfd
    // being unavailable.
    api.api = UFFD_API;
    if (::ioctl(fd, UFFDIO_API, &api) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t PageSize()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

bool HeldWrite::Possible(std::string& why)
{
    const int fd = OpenUserfaultfd();
    if (fd < 0) {
        why = std::string("userfaultfd: ") + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

HeldWrite::HeldWrite(int fd, std::string bytes, off_t offset) : bytes_(std::move(bytes))
{
    const std::size_t page = PageSize();
    // Rounded up to whole pages for registration and copying: 5000 bytes with 4096-byte pages give
    // 8192, and 0 bytes give 0.
    length_ = (bytes_.size() + page - 1) / page * page;
    uffd_ = OpenUserfaultfd();
    // On this and the other early returns no write starts, holding_ stays false and Release
    // returns -1.
    if (uffd_ < 0 || length_ == 0)
        return;
    pages_ = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages_ == MAP_FAILED) {
        pages_ = nullptr;
        return;
    }
    uffdio_register region{};
    region.range.start = reinterpret_cast<unsigned long>(pages_);
    region.range.len = length_;
    // MISSING mode faults only on pages that were never filled, which fresh anonymous pages are.
    region.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(uffd_, UFFDIO_REGISTER, &region) != 0)
        return;
    // pwrite reads from pages_, not from bytes_, so the kernel's copy stops at the missing page;
    // written_ is set on this thread and read after the join.
    writer_ = std::thread([this, fd, offset] { written_ = ::pwrite(fd, pages_, bytes_.size(), offset); });
    // The write is held once the kernel, copying, asks for the first page.
    pollfd ready{uffd_, POLLIN, 0};
    // If no fault arrives within 30 s, holding_ stays false while the thread keeps waiting for
    // Release.
    if (::poll(&ready, 1, 30'000) == 1) {
        uffd_msg message{};
        holding_ = ::read(uffd_, &message, sizeof message) == static_cast<ssize_t>(sizeof message) &&
                   message.event == UFFD_EVENT_PAGEFAULT;
    }
}

ssize_t HeldWrite::Release()
{
    if (released_)
        return written_;
    released_ = true;
    if (pages_ != nullptr && uffd_ >= 0) {
        const std::size_t page = PageSize();
        // Padded with zeros to whole pages because each copy fills a full page; only bytes_.size()
        // bytes are written to the file.
        std::string staged = bytes_;
        staged.resize(length_, '\0');
        // Every page is filled, not only the faulted one, so no later page of the same write stops
        // it again.
        for (std::size_t at = 0; at < length_; at += page) {
            uffdio_copy copy{};
            copy.dst = reinterpret_cast<unsigned long>(pages_) + at;
            copy.src = reinterpret_cast<unsigned long>(staged.data() + at);
            copy.len = page;
            ::ioctl(uffd_, UFFDIO_COPY, &copy); // EEXIST for a page there already
        }
    }
    // Joined only after the pages are filled, since the writer cannot finish while a page is
    // missing.
    if (writer_.joinable())
        writer_.join();
    if (pages_ != nullptr)
        ::munmap(pages_, length_);
    pages_ = nullptr;
    if (uffd_ >= 0)
        ::close(uffd_);
    uffd_ = -1;
    return written_;
}

HeldWrite::~HeldWrite()
{
    Release();
}
