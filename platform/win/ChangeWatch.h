#pragma once
// The watch behind one open directory handle: its worker thread, its backend and its queue of
// changes, and the completion ports the reads complete through. Not part of the layer's
// interface.
//
// Each open directory handle has one worker thread, started by its first read. The worker
// drains the backend's descriptor into the watch's queue of changes as soon as events arrive,
// also while no read is pending, and completes the pending read from that queue; a read
// issued while changes wait is completed from them at once, by the reader's own call.

#include "platform/win/ChangeBackend.h"
#include "platform/win/ChangeNotify.h"
#include "platform/win/ChangeQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace win::detail {

struct Packet {
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    OVERLAPPED* overlapped = nullptr;
    int status = 0;
};

// A completion port's queue of packets.
struct PortQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Packet> packets;
    bool closed = false;

    // False once the port is closed.
    bool Post(const Packet& packet);
};

class ChangeWatch {
public:
    ChangeWatch(std::string hostPath, UniqueFd directory, UniqueFd wake);
    ~ChangeWatch() { Close(); }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    const std::string& HostPath() const { return hostPath_; }

    // Makes the worker look at its backend and its read again.
    void Wake() const;
    bool Closed();
    ChangeBackend Kind();
    bool Associate(std::shared_ptr<PortQueue> port, std::uintptr_t key, std::error_code& error);

    bool Read(unsigned char* buffer, std::uint32_t length, WatchConfig config, OVERLAPPED* overlapped,
              std::error_code& error);
    void Inject(std::string bytes);
    // Waits until the backend is started and has no walk to do (the tree is watched, what
    // came has been walked, and so has the tree after a loss); false when the deadline passed
    // first or the watch ended.
    bool AwaitSetUp(std::chrono::steady_clock::time_point deadline);

    void Close() noexcept;

private:
    struct Pending {
        unsigned char* buffer;
        std::uint32_t length;
        OVERLAPPED* overlapped;
    };

    // Starts the backend, or starts it afresh when a read asks for another filter or depth;
    // started tells whether it did.
    bool Configure(WatchConfig config, bool& started, std::error_code& error);

    // The read that started the backend waits for its set-up, but not for long: a large tree
    // is watched on by the worker, and what changes meanwhile in folders watched late is
    // caught up (WatchSignals).
    void AwaitSetup();

    // The worker: watches until the watch ends, then drops the changes that wait.
    void Run();
    void WatchUntilClosed();

    // The worker's wait for events failed: said once for a run of failures, with failure as a
    // read's status; false when the watch ends during the pause before the next wait.
    bool WaitFailed(int failure);

    // Under backendMutex_: reads the backend's events into the queue and does a step of its
    // work. When changes were lost, the tree is walked for the files changed since the record
    // of changes was last whole: the start of the last read of events that left none unread
    // and lost none.
    void Step(bool moveTimedOut);

    // Changes were lost: said once, unless a walk for them runs already, which then walks
    // again for what it may have passed.
    void Recover();

    // Adds the changes to the queue; false when changes were lost, by the backend or for want
    // of room in the queue.
    bool Enqueue(const Changes& changes);

    // Under mutex_.
    void CompleteIfReady();

    const std::string hostPath_;
    UniqueFd directory_;

    std::mutex mutex_; // the port, the pending read and the queue
    bool closed_ = false;
    std::shared_ptr<PortQueue> port_;
    std::uintptr_t key_ = 0;
    std::optional<Pending> pending_;
    ChangeQueue queue_;
    std::deque<std::string> injected_;
    int failedWait_ = 0;     // the status a read is to complete with
    int failedWaitSaid_ = 0; // the wait has failed since it last worked, and that was said

    std::mutex backendMutex_; // the backend; taken before mutex_ when both are needed
    std::unique_ptr<Backend> backend_;

    std::mutex stateMutex_; // what is known of the backend without taking its lock
    std::condition_variable setupProgress_; // the worker did a step of the backend's work
    WatchConfig config_;
    bool configured_ = false;
    bool settingUp_ = false;
    ChangeBackend kind_ = ChangeBackend::Automatic;

    WatchSignals signals_;
    // CLOCK_REALTIME: every change since is in the record (queued or read), as far as the
    // worker knows; the worker's own.
    std::int64_t wholeSinceNs_ = 0;
    // How much earlier than a moment the walks look for changed files: the clock's tick and
    // the step of the file system's times.
    std::int64_t marginNs_ = 0;
    const UniqueFd wake_; // eventfd: a read was issued, the backend changed, or the watch ends
    std::thread worker_;
};

// Every watch is registered when its handle is opened, so that the test facilities reach it.
void Register(const std::shared_ptr<ChangeWatch>& watch);
// The watches of the handles that are open now.
std::vector<std::shared_ptr<ChangeWatch>> OpenWatches();

// The real host path of an existing folder given in Windows form; keep, when given, takes the
// folder's descriptor.
std::optional<std::string> RealFolder(std::string_view windowsPath, UniqueFd* keep, std::error_code& error);

// What the test facilities set and count (ChangeNotifyTesting.h).
extern std::atomic<int> openPorts;
extern std::atomic<std::size_t> lostCompletions;
extern std::atomic<bool> failNextPort;
extern std::atomic<bool> failNextRead;
extern std::atomic<bool> failNextWait;
extern std::atomic<std::size_t> waitingChangesLimit;
extern std::atomic<bool> readingHeld;
// -1: follow QWN_NOTIFY_BACKEND; otherwise a ChangeBackend value.
extern std::atomic<int> backendOverride;

} // namespace win::detail
