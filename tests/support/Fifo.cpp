/*
 * Runs work on a thread of its own and checks every 5 ms until it finishes or limit passes. When
 * it is late, opening the FIFO for writing with O_NONBLOCK releases a reader blocked in open, and
 * the thread is then joined in both cases.
 */
#include "tests/support/Fifo.h"

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

bool FinishesWithoutBlockingOnFifo(const std::string& fifoHostPath, const std::function<void()>& work,
                                   std::chrono::milliseconds limit)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = done;
    if (!finished) {
        const int writer = ::open(fifoHostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    worker.join();
    return finished;
}
