#include "monitor/DirMonitor.h"

#include "monitor/ProcessMonitor.h"
#include "platform/vcl/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t FlagOf[] = {
    win::FILE_NOTIFY_CHANGE_FILE_NAME,  win::FILE_NOTIFY_CHANGE_DIR_NAME,     win::FILE_NOTIFY_CHANGE_ATTRIBUTES,
    win::FILE_NOTIFY_CHANGE_SIZE,       win::FILE_NOTIFY_CHANGE_LAST_WRITE,   win::FILE_NOTIFY_CHANGE_LAST_ACCESS,
    win::FILE_NOTIFY_CHANGE_CREATION,   win::FILE_NOTIFY_CHANGE_SECURITY,
};

TAction ActionOf(std::uint32_t code)
{
    switch (code) {
    case win::FILE_ACTION_REMOVED:
        return faREMOVED;
    case win::FILE_ACTION_MODIFIED:
        return faMODIFIED;
    case win::FILE_ACTION_RENAMED_OLD_NAME:
        return faRENAMED_OLD_NAME;
    case win::FILE_ACTION_RENAMED_NEW_NAME:
        return faRENAMED_NEW_NAME;
    default: // FILE_ACTION_ADDED, and codes the watcher does not know
        return faADDED;
    }
}

std::uint32_t Load32(const unsigned char* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

TDirMonitor::TDirMonitor(TComponent* owner)
    : TComponent(owner), thread_(std::make_unique<TProcessMonitor>(this))
{
}

TDirMonitor::~TDirMonitor()
{
    if (active_)
        Deactivate();
    {
        std::lock_guard lock(lock_);
        thread_->Terminate();
    }
    wake_.notify_all();
    thread_->WaitFor();
    thread_.reset();
}

void TDirMonitor::WriteActive(bool value)
{
    if (value == active_)
        return;
    if (value)
        Activate();
    else
        Deactivate();
}

void TDirMonitor::Loaded()
{
    if (active_)
        WriteActive(true);
}

std::uint32_t TDirMonitor::BuildNotifyFilter() const
{
    std::uint32_t mask = 0;
    for (int member = nfFILE_NAME; member <= nfSECURITY; ++member) {
        if (FilterNotification.Contains(static_cast<TFil>(member)))
            mask |= FlagOf[member];
    }
    return mask;
}

std::uint64_t TDirMonitor::CurrentWatch()
{
    std::lock_guard lock(lock_);
    return watching_ ? watch_ : 0;
}

void TDirMonitor::Activate()
{
    const std::uint32_t mask = BuildNotifyFilter();
    std::error_code error;
    win::DirectoryHandle directory = win::OpenDirectoryForChanges(Directory, error);
    if (!directory.Valid())
        throw EInvalidOperation("No se ha encontrado el directorio");
    win::CompletionPort port =
        win::CreateIoCompletionPort(directory, reinterpret_cast<std::uintptr_t>(this), error);
    if (!port.Valid())
        throw Exception("Error en \"CreateIoCompletionPort\"");
    bool firstStart = false;
    {
        // The thread rests while the watcher is inactive and touches none of these.
        std::lock_guard lock(lock_);
        notifyMask_ = mask;
        buffer_.fill(0);
        directory_ = std::move(directory);
        port_ = std::move(port);
        if (!win::ReadDirectoryChangesW(directory_, buffer_.data(), BufferSize, WatchSubtree, notifyMask_,
                                        &bytesReturned_, &overlapped_, error)) {
            port_.Close();
            directory_.Close();
            throw Exception("Error en \"ReadDirectoryChanges\"");
        }
        ++watch_;
        watching_ = true;
        active_ = true;
        firstStart = !thread_->Started();
    }
    if (firstStart)
        thread_->Start();
    else
        wake_.notify_all();
}

void TDirMonitor::Deactivate()
{
    {
        // From here on the thread issues no read and does not go back to the port.
        std::lock_guard lock(lock_);
        watching_ = false;
    }
    // A batch still waiting for the GUI thread is dropped, and its thread goes on at once.
    TThread::RemoveThreadRequests(thread_.get());
    std::error_code error;
    win::PostQueuedCompletionStatus(port_, 0, 0, nullptr, error);
    directory_.Close();
    {
        // The wake-up is queued, so a thread waiting on the port leaves it promptly; only
        // then may the port go.
        std::unique_lock lock(lock_);
        portLeft_.wait(lock, [this] { return !waitingOnPort_; });
    }
    port_.Close();
    active_ = false;
}

void TDirMonitor::DispatchChanges()
{
    const std::uint64_t watch = CurrentWatch();
    const std::size_t bytes = std::min<std::size_t>(completedBytes_, BufferSize);
    std::size_t offset = 0;
    for (;;) {
        if (offset + win::FileNameOffset > bytes)
            break;
        const unsigned char* record = buffer_.data() + offset;
        const std::uint32_t next = Load32(record);
        const std::uint32_t action = Load32(record + 4);
        const std::uint32_t length = Load32(record + 8);
        if (length > bytes - offset - win::FileNameOffset)
            break;
        std::u16string wide(length / 2, u'\0');
        std::memcpy(wide.data(), record + win::FileNameOffset, wide.size() * 2);
        const std::string fileName = win::WideToAnsi(wide);
        const TAction reported = ActionOf(action);
        if (FilterAction.Contains(reported) && OnChange && !fileName.empty()) {
            // A copy: the handler may assign OnChange while it runs.
            const TEventChange handler = OnChange;
            handler(this, reported, fileName);
        }
        if (next == 0)
            break;
        // A handler that stopped this watch ends the batch: the buffer may serve a new one.
        if (CurrentWatch() != watch)
            break;
        offset += next;
    }
}
