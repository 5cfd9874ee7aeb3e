#include "tests/support/Lease.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// How long the holder and the test wait for each other's word: never for ever.
constexpr int WordWaitSeconds = 60;

// The holder's life; only calls that are safe after fork.
[[noreturn]] void Hold(const char* path, LeaseHolder::OnBreak onBreak, int report, int control)
{
    sigset_t breakSignal;
    sigemptyset(&breakSignal);
    sigaddset(&breakSignal, SIGIO); // the lease-break signal when none other is chosen
    sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const char word = static_cast<char>(errno);
        (void)!::write(report, &word, 1);
        _exit(1);
    }
    (void)!::write(report, "h", 1);
    const timespec limit{WordWaitSeconds, 0};
    siginfo_t info;
    if (::sigtimedwait(&breakSignal, &info, &limit) == SIGIO)
        (void)!::write(report, "b", 1);
    if (onBreak == LeaseHolder::OnBreak::Hold) {
        char any;
        (void)!::read(control, &any, 1); // until the test closes its end
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    _exit(0);
}

// Closes every descriptor from 3 on but these two.
void KeepOnly(int a, int b)
{
    const unsigned low = static_cast<unsigned>(std::min(a, b));
    const unsigned high = static_cast<unsigned>(std::max(a, b));
    for (const auto& [first, last] : {std::pair{3u, low - 1}, std::pair{low + 1, high - 1}, std::pair{high + 1, ~0u}}) {
        if (first <= last)
            ::close_range(first, last, 0);
    }
}

// One word from the holder, or 0 when none came in time.
char WordFrom(int report)
{
    pollfd wait{report, POLLIN, 0};
    char word = 0;
    if (::poll(&wait, 1, WordWaitSeconds * 1000) == 1 && ::read(report, &word, 1) == 1)
        return word;
    return 0;
}

} // namespace

LeaseHolder::LeaseHolder(const std::string& hostPath, OnBreak onBreak)
{
    int reportPipe[2], controlPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0 || ::pipe2(controlPipe, O_CLOEXEC) != 0) {
        failure_ = std::strerror(errno);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only its own two ends: one of another holder's control pipe would keep that holder
        // from seeing its test let go.
        KeepOnly(reportPipe[1], controlPipe[0]);
        Hold(hostPath.c_str(), onBreak, reportPipe[1], controlPipe[0]);
    }
    ::close(reportPipe[1]);
    ::close(controlPipe[0]);
    report_ = reportPipe[0];
    control_ = controlPipe[1];
    if (pid_ < 0) {
        failure_ = std::strerror(errno);
        return;
    }
    const char word = WordFrom(report_);
    holding_ = word == 'h';
    if (!holding_)
        failure_ = word == 0 ? "no word from the holder" : std::strerror(word);
}

bool LeaseHolder::AskedToLetGo()
{
    if (!asked_ && holding_)
        asked_ = WordFrom(report_) == 'b';
    return asked_;
}

LeaseHolder::~LeaseHolder()
{
    if (control_ >= 0)
        ::close(control_);
    if (pid_ > 0) {
        ::kill(pid_, SIGIO); // a holder still waiting to be asked stops waiting
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (report_ >= 0)
        ::close(report_);
}
