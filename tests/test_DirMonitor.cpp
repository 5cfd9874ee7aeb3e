// The directory watcher TDirMonitor and its thread TProcessMonitor.

#include "monitor/DirMonitor.h"

#include "components/Md5.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "platform/win/ChangeNotify.h"
#include "platform/win/ChangeNotifyTesting.h"
#include "tests/support/ChangeBackends.h"
#include "tests/support/ChangeRecords.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Handles the GUI thread's messages (and so the watchers' hand-overs) until done() holds.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    // done() is checked before the deadline, so a condition that becomes true on the last round
    // still counts as success. Each round handles pending messages and then sleeps 1 ms.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        Application->ProcessMessages();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for done() without handling messages, so hand-overs stay waiting.
bool WaitWithoutPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    // No messages are handled here, so a batch handed to the GUI thread stays queued and
    // PendingThreadRequests can count it.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int OpenDescriptors()
{
    int count = 0;
    // The entries of /proc/self/fd are counted the same way on every call, so counts taken before
    // and after a test can be compared directly.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The memory the program holds, in KiB: its resident memory; under AddressSanitizer, which
// keeps what the program freed resident a while (its quarantine, up to 256 MiB), the heap in use.
long HeldKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(HeapInUse() / 1024);
#else
    // The VmRSS line reads like "VmRSS:   1234 kB". std::stol skips the leading spaces and stops
    // at the unit, which leaves the number in KiB. If the line is missing, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
#endif
}

struct Seen {
    TObject* sender;
    TAction action;
    std::string name;
};

class Recorder {
public:
    TEventChange Handler()
    {
        // The handler captures this. The recorder must therefore outlive every monitor that calls
        // it, which is why fixtures declare recorder_ before monitor_, so that it is destroyed
        // after the monitor.
        return [this](TObject* sender, TAction action, const std::string& name) {
            seen.push_back({sender, action, name});
        };
    }
    // Matches on action and name only, whatever the sender and wherever the record stands in the
    // sequence.
    bool Has(TAction action, const std::string& name) const
    {
        for (const Seen& s : seen) {
            if (s.action == action && s.name == name)
                return true;
        }
        return false;
    }
    std::vector<Seen> seen;
};

// ---- Without a file system ------------------------------------------------------------------------

TEST(DirMonitor, StartsWithThePublishedDefaults)
{
    // The owner is nullptr, so the monitor is owned by nothing and is destroyed when this scope
    // ends.
    TDirMonitor monitor(nullptr);
    EXPECT_EQ(monitor.Directory, "c:\\");
    EXPECT_FALSE(monitor.WatchSubtree);
    EXPECT_EQ(monitor.FilterNotification, TFilter{nfFILE_NAME});
    EXPECT_EQ(monitor.FilterAction,
              (TActionFilter{faADDED, faREMOVED, faMODIFIED, faRENAMED_OLD_NAME, faRENAMED_NEW_NAME}));
    EXPECT_FALSE(monitor.OnChange);
    EXPECT_FALSE(monitor.Active());
}

TEST(DirMonitor, NotifyMaskHasTheSystemFlagOfEachMember)
{
    struct Case {
        TFilter filter;
        std::uint32_t mask;
    };
    // Each single member maps to one flag, and a set maps to the OR of its members' flags. For
    // example, 0x010 | 0x020 | 0x040 = 0x070, and all eight members give 0x17F. No case expects
    // 0x080.
    const Case cases[] = {
        {{}, 0x000},
        {{nfFILE_NAME}, 0x001},
        {{nfDIR_NAME}, 0x002},
        {{nfATTRIBUTES}, 0x004},
        {{nfSIZE}, 0x008},
        {{nfLAST_WRITE}, 0x010},
        {{nfLAST_ACCESS}, 0x020},
        {{nfCREATION}, 0x040},
        {{nfSECURITY}, 0x100},
        {{nfLAST_WRITE, nfLAST_ACCESS, nfCREATION}, 0x070},
        {{nfFILE_NAME, nfDIR_NAME, nfATTRIBUTES, nfSIZE, nfLAST_WRITE, nfLAST_ACCESS, nfCREATION, nfSECURITY}, 0x17F},
    };
    TDirMonitor monitor(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        monitor.FilterNotification = c.filter;
        EXPECT_EQ(monitor.BuildNotifyFilter(), c.mask);
    }
}

// ---- Activation ------------------------------------------------------------------------------------

class DirMonitorActivation : public testing::Test {
protected:
    void ExpectNothingOpen()
    {
        // The baseline counts were taken when the fixture was built, after drives_ (declared
        // first) had opened its own objects. Only what the watcher leaves behind can therefore
        // change them.
        const win::ChangeNotifyObjects now = win::OpenChangeNotifyObjects();
        EXPECT_EQ(now.directories, objects_.directories);
        EXPECT_EQ(now.ports, objects_.ports);
        EXPECT_EQ(OpenDescriptors(), descriptors_);
    }

    TempDrives drives_{"C"};
    win::ChangeNotifyObjects objects_ = win::OpenChangeNotifyObjects();
    int descriptors_ = OpenDescriptors();
};

TEST_F(DirMonitorActivation, AMissingDirectoryRaisesEInvalidOperationWithNothingOpen)
{
    TDirMonitor monitor(nullptr);
    // Two ways for the directory to be missing: a folder that does not exist on a mapped drive,
    // and drive Q, which this TempDrives never maps.
    for (const std::string& directory : {drives_.Windows('C', "missing"), std::string("Q:\\")}) {
        SCOPED_TRACE(directory);
        monitor.Directory = directory;
        try {
            monitor.WriteActive(true);
            ADD_FAILURE() << "activation succeeded";
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(e.Message(), "No se ha encontrado el directorio");
            EXPECT_EQ(e.Message().size(), 33u);
        }
        EXPECT_FALSE(monitor.Active());
        ExpectNothingOpen();
    }
    // A failed activation leaves the same watcher usable. Pointing it at an existing folder then
    // activates it.
    monitor.Directory = drives_.Windows('C');
    monitor.WriteActive(true);
    EXPECT_TRUE(monitor.Active());
}

// The other two failures are plain Exception, so a caller that catches EInvalidOperation
// alone does not take them for a missing drive.
TEST_F(DirMonitorActivation, APortOrFirstReadFailureRaisesExceptionWithNothingOpen)
{
    struct Case {
        const char* what;
        std::function<void(TDirMonitor&)> arrange;
        std::string message;
    };
    // The first two cases force the named call to fail once. The empty filter makes the read fail
    // on its own, because it asks for no kind of change.
    const Case cases[] = {
        {"port", [](TDirMonitor&) { win::FailNextChangeNotifyCall(win::ChangeNotifyCall::CreateIoCompletionPort); },
         "Error en \"CreateIoCompletionPort\""},
        {"first read", [](TDirMonitor&) { win::FailNextChangeNotifyCall(win::ChangeNotifyCall::ReadDirectoryChanges); },
         "Error en \"ReadDirectoryChanges\""},
        {"empty filter", [](TDirMonitor& m) { m.FilterNotification = {}; }, "Error en \"ReadDirectoryChanges\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDirMonitor monitor(nullptr);
        monitor.Directory = drives_.Windows('C');
        c.arrange(monitor);
        bool raised = false;
        try {
            monitor.WriteActive(true);
        } catch (const EInvalidOperation&) {
            ADD_FAILURE() << "raised as a missing directory";
        } catch (const Exception& e) {
            raised = true;
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_TRUE(raised);
        EXPECT_FALSE(monitor.Active());
        ExpectNothingOpen();
        // The same watcher starts once the cause is gone.
        monitor.FilterNotification = {nfFILE_NAME};
        monitor.WriteActive(true);
        EXPECT_TRUE(monitor.Active());
    }
    // The port message is the same 33 bytes long as the missing-directory message, so only the
    // exception type tells these failures apart.
    EXPECT_EQ(std::string("Error en \"CreateIoCompletionPort\"").size(), 33u);
    EXPECT_EQ(std::string("Error en \"ReadDirectoryChanges\"").size(), 31u);
}

TEST_F(DirMonitorActivation, WritingTheValueActiveHasChangesNothing)
{
    TDirMonitor monitor(nullptr);
    monitor.Directory = drives_.Windows('C');
    // Deactivating a watcher that never ran, and then calling Loaded, must open nothing.
    monitor.WriteActive(false);
    monitor.Loaded();
    EXPECT_FALSE(monitor.Active());
    ExpectNothingOpen();

    monitor.WriteActive(true);
    const win::ChangeNotifyObjects active = win::OpenChangeNotifyObjects();
    // A second activation, and the Loaded that follows, must keep the existing watch and not open
    // a second directory handle or port.
    monitor.WriteActive(true);
    monitor.Loaded();
    EXPECT_TRUE(monitor.Active());
    EXPECT_EQ(win::OpenChangeNotifyObjects().directories, active.directories);
    EXPECT_EQ(win::OpenChangeNotifyObjects().ports, active.ports);

    monitor.WriteActive(false);
    // Deactivating twice closes everything once and does not raise an error.
    monitor.WriteActive(false);
    EXPECT_FALSE(monitor.Active());
    ExpectNothingOpen();
}

// ---- Dispatch of batches, fed with exact record bytes ------------------------------------------------

class DirMonitorDispatch : public testing::Test {
protected:
    void SetUp() override
    {
        monitor_.Directory = drives_.Windows('C');
        monitor_.OnChange = recorder_.Handler();
        monitor_.WriteActive(true);
    }

    // Exactly one active watch on this directory must receive the forged completion, which would
    // fail if an earlier watch had been left open.
    void Inject(const std::string& bytes) { ASSERT_EQ(win::InjectChangeCompletion(drives_.Windows('C'), bytes), 1u); }

    // Injects a batch of one record and waits until it has been dispatched: everything
    // handed over before it has been dispatched then too.
    void InjectSentinel()
    {
        // Batches are dispatched in the order they were handed over, so once the sentinel has been
        // seen, every earlier injected batch has been dispatched.
        Inject(Records({{win::FILE_ACTION_ADDED, u"sentinel", ""}}));
        ASSERT_TRUE(PumpUntil([&] { return recorder_.Has(faADDED, "sentinel"); }));
    }

    std::vector<std::pair<TAction, std::string>> SeenBeforeSentinel() const
    {
        std::vector<std::pair<TAction, std::string>> out;
        for (const Seen& s : recorder_.seen) {
            // Stops at the first sentinel, so records dispatched after it are not included.
            if (s.name == "sentinel")
                break;
            out.emplace_back(s.action, s.name);
        }
        return out;
    }

    TempDrives drives_{"C"};
    Recorder recorder_;
    TDirMonitor monitor_{nullptr};
};

TEST_F(DirMonitorDispatch, ReportsRecordsInBufferOrderWithTheirExactNames)
{
    using Expected = std::vector<std::pair<TAction, std::string>>;
    struct Case {
        const char* what;
        std::vector<RawRecord> records;
        Expected expected;
    };
    const Case cases[] = {
        {"every action code, bytes after each name",
         {{1, u"added", "\x41\0\x42\0"},
          {2, u"removed", "zz"},
          {3, u"dir\\modified", ""},
          {4, u"old", "\x01\x02\x03"},
          {5, u"new", "junk"}},
         {{faADDED, "added"},
          {faREMOVED, "removed"},
          {faMODIFIED, "dir\\modified"},
          {faRENAMED_OLD_NAME, "old"},
          {faRENAMED_NEW_NAME, "new"}}},
        {"unknown action codes", {{0, u"zero", ""}, {6, u"six", ""}, {0xFFFFFFFF, u"max", ""}},
         {{faADDED, "zero"}, {faADDED, "six"}, {faADDED, "max"}}},
        {"an empty name is passed over", {{1, u"", ""}, {3, u"kept", ""}}, {{faMODIFIED, "kept"}}},
        {"wide characters narrowed", {{3, u"caf\u00e9", ""}, {3, u"x\xdce9", ""}},
         {{faMODIFIED, "caf\xc3\xa9"}, {faMODIFIED, "x\xe9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_.seen.clear();
        Inject(Records(c.records));
        InjectSentinel();
        EXPECT_EQ(SeenBeforeSentinel(), c.expected);
        // Every dispatch names the monitor as its sender, including the sentinel's.
        for (const Seen& s : recorder_.seen)
            EXPECT_EQ(s.sender, &monitor_);
    }
}

// A record whose header or name would reach beyond the completion's byte count ends the walk.
TEST_F(DirMonitorDispatch, TheWalkStaysWithinTheByteCount)
{
    std::string batch = Records({{1, u"first", ""}, {1, u"second", ""}});
    batch.resize(batch.size() - 2); // the second name loses its last code unit
    Inject(batch);
    InjectSentinel();
    EXPECT_EQ(SeenBeforeSentinel(), (std::vector<std::pair<TAction, std::string>>{{faADDED, "first"}}));

    recorder_.seen.clear();
    std::string chained = Records({{1, u"one", ""}});
    // (size + 3) & ~3 rounds the size up to a multiple of four, for example 18 to 20. The
    // next-entry offset in the first four bytes therefore points at or past the end of the batch,
    // and the walk must stop after "one".
    const std::uint32_t next = static_cast<std::uint32_t>((chained.size() + 3) & ~3u);
    std::memcpy(chained.data(), &next, 4); // points past the end of the batch
    Inject(chained);
    InjectSentinel();
    EXPECT_EQ(SeenBeforeSentinel(), (std::vector<std::pair<TAction, std::string>>{{faADDED, "one"}}));
}

TEST_F(DirMonitorDispatch, TheActionFilterPassesOverOtherActions)
{
    monitor_.FilterAction = {faMODIFIED, faADDED};
    // Code 7 is unknown and so counts as faADDED, which the filter keeps. "r", "o" and "n" are
    // dropped, and the kept records keep their order.
    Inject(Records({{1, u"a", ""}, {2, u"r", ""}, {3, u"m", ""}, {4, u"o", ""}, {5, u"n", ""}, {7, u"u", ""}}));
    InjectSentinel();
    EXPECT_EQ(SeenBeforeSentinel(), (std::vector<std::pair<TAction, std::string>>{
                                        {faADDED, "a"}, {faMODIFIED, "m"}, {faADDED, "u"}}));
}

TEST_F(DirMonitorDispatch, ByteCountZeroDispatchesNothingAndTheWatchGoesOn)
{
    // Two empty completions in a row. If either one stopped reading, the sentinel would never
    // arrive.
    Inject("");
    Inject("");
    InjectSentinel();
    EXPECT_TRUE(SeenBeforeSentinel().empty());
}

TEST_F(DirMonitorDispatch, WithoutOnChangeNothingIsRaisedAndReadsGoOn)
{
    monitor_.OnChange = nullptr;
    Inject(Records({{1, u"unheard", ""}}));
    // The batch is dispatched (to nobody) once its hand-over has run.
    ASSERT_TRUE(WaitWithoutPumping([] { return PendingThreadRequests() == 1; }));
    ASSERT_TRUE(PumpUntil([] { return PendingThreadRequests() == 0; }));
    monitor_.OnChange = recorder_.Handler();
    InjectSentinel();
    EXPECT_FALSE(recorder_.Has(faADDED, "unheard"));
}

TEST_F(DirMonitorDispatch, AFailingHandlerLosesTheRestOfItsBatchOnly)
{
    // The first record throws. The two records after it in the same batch are not delivered, but
    // the next batch is.
    monitor_.OnChange = [this](TObject* sender, TAction action, const std::string& name) {
        recorder_.seen.push_back({sender, action, name});
        if (name == "fails")
            throw Exception("handler failed");
    };
    Inject(Records({{1, u"fails", ""}, {1, u"lost1", ""}, {1, u"lost2", ""}}));
    Inject(Records({{1, u"next1", ""}, {1, u"next2", ""}}));
    InjectSentinel();
    EXPECT_EQ(SeenBeforeSentinel(), (std::vector<std::pair<TAction, std::string>>{
                                        {faADDED, "fails"}, {faADDED, "next1"}, {faADDED, "next2"}}));
}

// ---- Lifecycle ---------------------------------------------------------------------------------------

double ProcessCpuSeconds()
{
    timespec t{};
    // CLOCK_PROCESS_CPUTIME_ID counts the processor time of every thread in the process, the
    // watcher's included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(DirMonitorDispatch, ABatchWaitingWhenTheWatchStopsIsDroppedAndTheNextWatchReportsAgain)
{
    Inject(Records({{3, u"old watch", ""}}));
    // The batch is held at the GUI thread, queued but not run, when the watch stops.
    ASSERT_TRUE(WaitWithoutPumping([] { return PendingThreadRequests() == 1; }));
    monitor_.WriteActive(false);
    // Its thread goes on at once, without the GUI thread.
    EXPECT_EQ(PendingThreadRequests(), 0u);
    EXPECT_TRUE(recorder_.seen.empty());

    // Resting costs no processor time.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    // A watcher that polled while stopped would use more than 50 ms of processor time in these 300
    // ms.
    EXPECT_LT(ProcessCpuSeconds() - before, 0.05);

    monitor_.WriteActive(true);
    InjectSentinel();
    // After reactivation, only the sentinel arrives. The batch from the earlier watch was dropped,
    // not kept for the new one.
    EXPECT_TRUE(SeenBeforeSentinel().empty());
    EXPECT_FALSE(recorder_.Has(faMODIFIED, "old watch"));
}

TEST_F(DirMonitorDispatch, AHandlerThatStopsItsWatcherEndsTheBatch)
{
    monitor_.OnChange = [this](TObject* sender, TAction action, const std::string& name) {
        recorder_.seen.push_back({sender, action, name});
        // Deactivating inside the handler must end the batch, so "second" is never delivered.
        monitor_.WriteActive(false);
    };
    Inject(Records({{1, u"first", ""}, {1, u"second", ""}}));
    ASSERT_TRUE(PumpUntil([&] { return !monitor_.Active(); }));
    // Waits for the queue to drain as well, so a late hand-over of "second" would still be
    // recorded before the size check.
    ASSERT_TRUE(PumpUntil([] { return PendingThreadRequests() == 0; }));
    ASSERT_EQ(recorder_.seen.size(), 1u);
    EXPECT_EQ(recorder_.seen[0].name, "first");
}

TEST(DirMonitorLifecycle, DestructionEndsTheThreadWhateverItIsDoing)
{
    TempDrives drives("C");
    const win::ChangeNotifyObjects objects = win::OpenChangeNotifyObjects();
    const int descriptors = OpenDescriptors();
    Recorder recorder;
    {
        // Four states at destruction: never active, active and waiting, stopped after running, and
        // holding a queued hand-over.
        TDirMonitor neverActive(nullptr);
    }
    {
        TDirMonitor waitingOnPort(nullptr);
        waitingOnPort.Directory = drives.Windows('C');
        waitingOnPort.WriteActive(true);
    }
    {
        TDirMonitor resting(nullptr);
        resting.Directory = drives.Windows('C');
        resting.WriteActive(true);
        resting.WriteActive(false);
    }
    {
        auto pending = std::make_unique<TDirMonitor>(nullptr);
        pending->Directory = drives.Windows('C');
        pending->OnChange = recorder.Handler();
        pending->WriteActive(true);
        ASSERT_EQ(win::InjectChangeCompletion(drives.Windows('C'), Records({{1, u"pending", ""}})), 1u);
        ASSERT_TRUE(WaitWithoutPumping([] { return PendingThreadRequests() == 1; }));
        pending.reset();
        // Destruction removes the queued hand-over at once, without handling messages, so the
        // recorder that outlives the monitor is never called.
        EXPECT_EQ(PendingThreadRequests(), 0u);
    }
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(win::OpenChangeNotifyObjects().directories, objects.directories);
    EXPECT_EQ(win::OpenChangeNotifyObjects().ports, objects.ports);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// ---- Real changes, on both backends -------------------------------------------------------------------

void Append(const std::string& path, const std::string& text)
{
    // Each call opens, appends to and closes the file, so every call is a separate write.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

class DirMonitorChanges : public testing::TestWithParam<win::ChangeBackend> {
protected:
    void SetUp() override
    {
        // UseBackend gives a reason when the backend cannot be used here, and the test is then
        // skipped.
        if (const auto reason = UseBackend(GetParam(), drives_.Windows('C')))
            GTEST_SKIP() << *reason;
    }
    // Puts back automatic backend selection, so later tests are not tied to this one's backend.
    void TearDown() override { win::SetChangeBackend(win::ChangeBackend::Automatic); }

    // Sets the watcher as doxu sets each of its own, on drive C.
    void SetAsTheMonitorDoes(TDirMonitor& monitor) const
    {
        monitor.Directory = drives_.Windows('C');
        monitor.WatchSubtree = true;
        monitor.FilterNotification = {nfLAST_WRITE, nfLAST_ACCESS, nfCREATION};
        monitor.FilterAction = {faMODIFIED};
    }

    TempDrives drives_{"CD"};
    Recorder recorder_;
};

TEST_P(DirMonitorChanges, ReportsNamesBelowTheDirectoryWithTheSubtree)
{
    drives_.MakeFolder('C', "sub/deep");
    TDirMonitor monitor(nullptr);
    monitor.Directory = drives_.Windows('C');
    monitor.WatchSubtree = true;
    monitor.FilterNotification = {nfFILE_NAME, nfLAST_WRITE};
    monitor.OnChange = recorder_.Handler();
    monitor.WriteActive(true);
    Append(drives_.Host('C', "sub/deep/f.txt"), "x");
    // Names are reported relative to Directory, with backslashes. Appending to a new file produces
    // both an added and a modified record.
    ASSERT_TRUE(PumpUntil([&] { return recorder_.Has(faMODIFIED, "sub\\deep\\f.txt"); }));
    EXPECT_TRUE(recorder_.Has(faADDED, "sub\\deep\\f.txt"));
    EXPECT_EQ(recorder_.seen.front().sender, &monitor);
}

// With FilterAction [faMODIFIED] additions, removals and renames raise no event.
TEST_P(DirMonitorChanges, TheActionFilterKeepsOnlyModifications)
{
    drives_.MakeFile('C', "keep.txt", "k");
    TDirMonitor monitor(nullptr);
    monitor.Directory = drives_.Windows('C');
    monitor.WatchSubtree = true;
    monitor.FilterNotification = {nfFILE_NAME, nfDIR_NAME, nfATTRIBUTES, nfSIZE, nfLAST_WRITE, nfLAST_ACCESS,
                                  nfCREATION, nfSECURITY};
    monitor.FilterAction = {faMODIFIED};
    monitor.OnChange = recorder_.Handler();
    monitor.WriteActive(true);
    Append(drives_.Host('C', "made.txt"), "m");
    std::filesystem::rename(drives_.Host('C', "made.txt"), drives_.Host('C', "moved.txt"));
    std::filesystem::remove(drives_.Host('C', "moved.txt"));
    std::filesystem::create_directory(drives_.Host('C', "folder"));
    Append(drives_.Host('C', "keep.txt"), "more");
    // keep.txt is changed last, so earlier changes have usually been dispatched by the time it is
    // seen. The loop below then checks that none of them got through as anything other than
    // faMODIFIED.
    ASSERT_TRUE(PumpUntil([&] { return recorder_.Has(faMODIFIED, "keep.txt"); }));
    for (const Seen& s : recorder_.seen)
        EXPECT_EQ(s.action, faMODIFIED) << s.name;
}

TEST_P(DirMonitorChanges, ChangesOfAStoppedWatchAreNotReported)
{
    TDirMonitor monitor(nullptr);
    monitor.Directory = drives_.Windows('C');
    monitor.FilterNotification = {nfLAST_WRITE};
    monitor.OnChange = recorder_.Handler();
    monitor.WriteActive(true);
    Append(drives_.Host('C', "before.txt"), "1");
    // The change to before.txt is queued at the GUI thread when the watch stops, and stopping
    // drops it.
    ASSERT_TRUE(WaitWithoutPumping([] { return PendingThreadRequests() >= 1; }));
    monitor.WriteActive(false);
    // This change happens while no watch is active, so the next activation must not report it.
    Append(drives_.Host('C', "between.txt"), "2");
    monitor.WriteActive(true);
    Append(drives_.Host('C', "after.txt"), "3");
    ASSERT_TRUE(PumpUntil([&] { return recorder_.Has(faMODIFIED, "after.txt"); }));
    EXPECT_FALSE(recorder_.Has(faMODIFIED, "before.txt"));
    EXPECT_FALSE(recorder_.Has(faMODIFIED, "between.txt"));
}

// Two watchers change at nearly the same time; the first dispatch handles messages while
// the second batch waits. The second is dispatched only after the first has returned.
TEST_P(DirMonitorChanges, DispatchesNeverNest)
{
    std::vector<std::string> log;
    int depth = 0;
    bool nested = false;
    // depth counts open handler calls. Entering while depth is already above 0 marks a nested
    // dispatch.
    const auto enter = [&](const std::string& who) {
        nested |= depth > 0;
        ++depth;
        log.push_back(who + " begin");
    };
    const auto leave = [&](const std::string& who) {
        --depth;
        log.push_back(who + " end");
    };
    TDirMonitor first(nullptr), second(nullptr);
    first.Directory = drives_.Windows('C');
    second.Directory = drives_.Windows('D');
    for (TDirMonitor* m : {&first, &second}) {
        m->FilterNotification = {nfLAST_WRITE};
        m->FilterAction = {faMODIFIED};
    }
    bool sawSecondWaiting = false;
    first.OnChange = [&](TObject*, TAction, const std::string&) {
        enter("first");
        // Only the first call of this handler stirs drive D. That call pumps until the second
        // watcher's batch is queued, then handles messages for about 50 more rounds, during which
        // a nesting dispatcher would run the second handler.
        if (!sawSecondWaiting) {
            Append(drives_.Host('D', "d.txt"), "d");
            sawSecondWaiting = PumpUntil([] { return PendingThreadRequests() >= 1; });
            for (int i = 0; i < 50; ++i) {
                Application->ProcessMessages();
                std::this_thread::sleep_for(1ms);
            }
        }
        leave("first");
    };
    second.OnChange = [&](TObject*, TAction, const std::string&) {
        enter("second");
        leave("second");
    };
    first.WriteActive(true);
    second.WriteActive(true);
    Append(drives_.Host('C', "c.txt"), "c");
    ASSERT_TRUE(PumpUntil([&] { return std::find(log.begin(), log.end(), "second end") != log.end(); }));
    EXPECT_TRUE(sawSecondWaiting) << "the second batch never waited during the first dispatch";
    EXPECT_FALSE(nested) << testing::PrintToString(log);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "first begin");
    // The first two log entries must be the first dispatch's begin and end, with nothing in
    // between.
    EXPECT_EQ(log[1], "first end");
}

// A burst of 100,000 modifications under a watched drive, one for each of as many files,
// while the handler does the work the monitor does (it reads and hashes each file it is told
// about): every file is reported, also when the machine is so busy that the kernel's queue
// runs over (the files changed since are then reported again).
TEST_P(DirMonitorChanges, ABurstOfAHundredThousandModificationsIsHeldWhole)
{
    constexpr int Folders = 100;
    constexpr int Files = 100000;
    // The files are spread across folders by i % 100, for example file 250 goes to d50/f250.txt,
    // so each folder holds 1000 files.
    const auto relative = [](int i) { return "d" + std::to_string(i % Folders) + "/f" + std::to_string(i) + ".txt"; };
    for (int f = 0; f < Folders; ++f)
        drives_.MakeFolder('C', "d" + std::to_string(f));
    std::vector<std::string> names;
    for (int i = 0; i < Files; ++i) {
        // The files are created and written before the watch starts, so only the appends below are
        // reported. O_EXCL makes a leftover file fail the test instead of being reused.
        const int fd = ::open(drives_.Host('C', relative(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << relative(i);
        ASSERT_EQ(::write(fd, "start\n", 6), 6);
        ::close(fd);
        std::string windows = relative(i);
        std::replace(windows.begin(), windows.end(), '/', '\\');
        names.push_back(windows);
    }
    TDirMonitor monitor(nullptr);
    SetAsTheMonitorDoes(monitor);
    std::set<std::string> reported;
    long events = 0;
    monitor.OnChange = [&](TObject*, TAction, const std::string& name) {
        ++events;
        reported.insert(name);
        // Hashing each reported file reads it, as the monitor's own handler does. The filter
        // includes last-access changes, so those reads can raise further events.
        FileDigestText(monitor.Directory + name);
    };
    const std::size_t lostBefore = win::LostChangeCompletions();
    const long heldBefore = HeldKiB();
    monitor.WriteActive(true);

    const auto start = Clock::now();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < Files; ++i)
            Append(drives_.Host('C', relative(i)), "line\n");
        written = true;
    });
    // The limit is 240 s because the writer thread and the dispatches run at the same time.
    // Pumping stops only when all writes are done and every name has been reported.
    const bool finished = PumpUntil([&] { return written && reported.size() == names.size(); }, 240s);
    writer.join();
    const std::size_t losses = win::LostChangeCompletions() - lostBefore;
    ASSERT_TRUE(finished) << reported.size() << " of " << names.size() << " files reported";
    // The handler's own reads must not keep the watcher busy: it falls quiet.
    long last = -1;
    // Each check handles messages for about 300 rounds and compares the event count with the
    // previous check. The watcher counts as quiet once a whole round adds no event.
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (events == last)
                return true;
            last = events;
            for (int i = 0; i < 300; ++i) {
                Application->ProcessMessages();
                std::this_thread::sleep_for(1ms);
            }
            return false;
        },
        60s));
    const auto elapsed = Clock::now() - start;

    EXPECT_LT(elapsed, 180s);
    // Each loss reports every file again at most once more.
    EXPECT_LE(events, static_cast<long>(2 + losses) * Files) << "more events than write events";
    // Compared with the value taken before activation, so only what the watch and its queue add is
    // counted.
    EXPECT_LT(HeldKiB() - heldBefore, 256L * 1024) << "memory grew by more than 256 MiB";
    for (const std::string& name : names)
        ASSERT_TRUE(reported.count(name)) << name << " was modified and not reported";
    // Recorded in the test report, so runs can be compared.
    RecordProperty("losses", std::to_string(losses));
    RecordProperty("events", std::to_string(events));
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(elapsed).count()));
}

// Changes lost while the watcher's reading is held back, more than the kernel's queue or (on
// fanotify, whose kernel queue has no limit) the layer's queue holds: the watcher says so once,
// through OnChangesLost on the GUI thread, and every changed file is reported.
TEST_P(DirMonitorChanges, LostChangesAreSaidOnceAndEveryChangedFileIsReported)
{
    constexpr int Files = 20000;
    drives_.MakeFolder('C', "burst");
    // fanotify's kernel keeps every event: only the layer's queue can run over there, kept to
    // 256 KiB, which the first read of events once the reading goes on fills however fast the
    // changes are taken (1 MiB of events, changes of thousands of files).
    win::LimitWaitingChanges(GetParam() == win::ChangeBackend::Fanotify ? std::size_t{256} << 10 : 0);
    TDirMonitor monitor(nullptr);
    SetAsTheMonitorDoes(monitor);
    std::set<std::string> reported;
    int said = 0;
    monitor.OnChange = [&](TObject*, TAction, const std::string& name) { reported.insert(name); };
    monitor.OnChangesLost = [&](TObject* sender) {
        EXPECT_EQ(sender, &monitor);
        EXPECT_TRUE(IsGuiThread());
        ++said;
    };
    monitor.WriteActive(true);
    win::LimitWaitingChanges(0);
    // Reading is held back while 20,000 files change, so the queue overflows before any event is
    // taken.
    win::HoldChangeReading(true);
    for (int i = 0; i < Files; ++i)
        Append(drives_.Host('C', "burst/f" + std::to_string(i)), "x");
    win::HoldChangeReading(false);
    const bool all = PumpUntil(
        [&] {
            // Checks from the last file down, so a check that is still missing late files stops at
            // once.
            for (int i = Files - 1; i >= 0; --i) {
                if (!reported.count("burst\\f" + std::to_string(i)))
                    return false;
            }
            return true;
        },
        120s);
    EXPECT_TRUE(all) << reported.size() << " of " << Files << " files reported";
    // However many reads ran over, the loss is reported exactly once.
    EXPECT_EQ(said, 1);
}

// The watch cannot wait for the system's changes for a moment (the system short of memory):
// the watcher says so, through OnWatchFailing on the GUI thread, and goes on watching.
TEST_P(DirMonitorChanges, AWatchThatCannotWaitForChangesSaysSoAndGoesOn)
{
    TDirMonitor monitor(nullptr);
    SetAsTheMonitorDoes(monitor);
    Recorder recorder;
    monitor.OnChange = recorder.Handler();
    int said = 0;
    monitor.OnWatchFailing = [&](TObject* sender) {
        EXPECT_EQ(sender, &monitor);
        EXPECT_TRUE(IsGuiThread());
        ++said;
    };
    monitor.WriteActive(true);
    // The failure is forced only after the watch is set up, so it hits the wait for changes and
    // not the setup.
    ASSERT_TRUE(win::WaitUntilChangeWatchSetUp(drives_.Windows('C'), 60s));
    win::FailNextChangeNotifyCall(win::ChangeNotifyCall::WaitForChanges);
    EXPECT_TRUE(PumpUntil([&] { return said == 1; }, 60s));
    Append(drives_.Host('C', "after.txt"), "a");
    // The change made after the failure is still reported, which shows that the watch went on.
    EXPECT_TRUE(PumpUntil([&] { return recorder.Has(faMODIFIED, "after.txt"); }, 60s)) << "the watch ended";
    EXPECT_EQ(said, 1);
}

// Runs every DirMonitorChanges test once for each backend in AllBackends, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, DirMonitorChanges, AllBackends(), BackendName);

// When the system's limit of inotify watches leaves part of the tree unwatched, the watcher
// says so once per activation; the rest of the tree is reported as before.
TEST(DirMonitorLimit, AnIncompleteWatchIsSaidOncePerActivation)
{
    TempDrives drives("C");
    // 10 folders, each with a subfolder, plus the root make 21 folders against a limit of 3
    // watches, so every activation is incomplete.
    for (int i = 0; i < 10; ++i)
        drives.MakeFolder('C', "f" + std::to_string(i) + "/below");
    win::SetChangeBackend(win::ChangeBackend::Inotify);
    win::LimitInotifyWatches(3);
    Recorder recorder;
    int said = 0;
    {
        TDirMonitor monitor(nullptr);
        monitor.Directory = drives.Windows('C');
        monitor.WatchSubtree = true;
        monitor.FilterNotification = {nfLAST_WRITE};
        monitor.OnChange = recorder.Handler();
        monitor.OnWatchIncomplete = [&](TObject* sender) {
            EXPECT_EQ(sender, &monitor);
            ++said;
        };
        for (int activation = 1; activation <= 2; ++activation) {
            SCOPED_TRACE(activation);
            monitor.WriteActive(true);
            // Each activation reports the incomplete watch once, so the count reaches the
            // activation's number.
            EXPECT_TRUE(PumpUntil([&] { return said == activation; }));
            // Folders made after activation also go unwatched, but they must not raise the notice
            // a second time.
            for (int i = 0; i < 5; ++i)
                drives.MakeFolder('C', "more" + std::to_string(activation) + "-" + std::to_string(i));
            const std::string top = "top" + std::to_string(activation) + ".txt";
            Append(drives.Host('C', top), "t");
            EXPECT_TRUE(PumpUntil([&] { return recorder.Has(faMODIFIED, top); }));
            EXPECT_EQ(said, activation);
            monitor.WriteActive(false);
        }
    }
    // The limit and the backend are put back after the monitor's scope has ended. The checks above
    // are not ASSERTs, so this line runs even when they fail.
    win::LimitInotifyWatches(-1);
    win::SetChangeBackend(win::ChangeBackend::Automatic);
}

} // namespace
