// Read-only mappings of whole files, and the guard that turns a fault on a mapped page into an early end of the scan.

#include "platform/win/Win.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>

namespace win {

MappedView::~MappedView()
{
    if (data_ != nullptr)
        ::munmap(const_cast<unsigned char*>(data_), size_);
}

MappedView::MappedView(MappedView&& other) noexcept : data_(other.data_), size_(other.size_)
{
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr)
            ::munmap(const_cast<unsigned char*>(data_), size_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedView MappedView::Map(const File& file, std::size_t size, std::error_code& error)
{
    error.clear();
    MappedView view;
    if (!file.Valid()) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return view;
    }
    // mmap of zero bytes fails; an empty file has nothing to map.
    if (size == 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return view;
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.Descriptor(), 0);
    if (data == MAP_FAILED) {
        error = std::error_code(errno, std::generic_category());
        return view;
    }
    view.data_ = static_cast<const unsigned char*>(data);
    view.size_ = size;
    return view;
}

namespace {

// The guard of the scan running on this thread, if any.
thread_local sigjmp_buf* activeGuard = nullptr;
struct sigaction previousAction;

void OnBusError(int signal, siginfo_t* info, void* ucontext)
{
    if (sigjmp_buf* guard = activeGuard) {
        // The jump leaves the handler for good, so SIGBUS, blocked while the handler runs, is
        // unblocked here; the guard then need not save the signal mask (a system call) at
        // every scan.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        siglongjmp(*guard, 1);
    }
    // Not ours: hand the signal to whoever had it before.
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(signal, info, ucontext);
        return;
    }
    if (previousAction.sa_handler == SIG_IGN)
        return;
    if (previousAction.sa_handler != SIG_DFL) {
        previousAction.sa_handler(signal);
        return;
    }
    ::sigaction(SIGBUS, &previousAction, nullptr);
    // A fault repeats when the instruction runs again; a sent signal must be sent again.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

void InstallHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // The old action is read before ours is in place, so that ours never sees it half written.
        ::sigaction(SIGBUS, nullptr, &previousAction);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

} // namespace

bool RunGuardedAgainstMappingFault(void (*scan)(void* context), void* context) noexcept
{
    InstallHandlerOnce();
    sigjmp_buf guard;
    sigjmp_buf* const outer = activeGuard;
    if (sigsetjmp(guard, 0) != 0) {
        activeGuard = outer;
        return false;
    }
    activeGuard = &guard;
    scan(context);
    activeGuard = outer;
    return true;
}

} // namespace win
