// Read leases: what tells that nobody is writing a file, and keeps it so for a moment.

#include "platform/win/Internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>

namespace win::detail {
namespace {

// The kernel tells a lease holder that its lease is wanted with SIGIO, whose default action
// ends the process. A lease here is only ever held for a moment and looked at, never waited
// on, so the signal is of no use: it is ignored, unless the process handles it itself.
void IgnoreLeaseBreakSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

} // namespace

ReadLease::ReadLease(int fd) : fd_(fd), outcome_(Outcome::Unavailable)
{
    IgnoreLeaseBreakSignals();
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0)
        outcome_ = Outcome::Held;
    else if (errno == EAGAIN)
        outcome_ = Outcome::Writers;
}

ReadLease::~ReadLease()
{
    if (outcome_ == Outcome::Held)
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
}

bool ReadLease::Broken() const
{
    // A lease being broken already reads as the lease it is to become: none.
    return outcome_ == Outcome::Held && ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

} // namespace win::detail
