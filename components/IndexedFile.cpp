#include "components/IndexedFile.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The versions that searches hold, so that each is mapped and indexed once however many
// searches, on whatever threads, use it.
struct Versions {
    std::mutex mutex;
    std::vector<std::weak_ptr<TIndexedFile>> held;
    // The file as it stood when an open of it last gave up waiting for a lease holder: while
    // it stands so, an open tries once more without waiting again.
    std::optional<win::FileIdentity> leaseRefused;

    // Of the versions still held, the current one of that identity and fold table, or null.
    std::shared_ptr<TIndexedFile> Find(const win::FileIdentity& identity, const TIndexedFile::TFoldTable& fold)
    {
        std::erase_if(held, [](const std::weak_ptr<TIndexedFile>& version) { return version.expired(); });
        for (const std::weak_ptr<TIndexedFile>& weak : held) {
            std::shared_ptr<TIndexedFile> version = weak.lock();
            if (version && version->Identity() == identity && version->Fold() == fold && version->Current())
                return version;
        }
        return nullptr;
    }

    // Under mutex: the file opened afresh, as the read of a check opens it.
    win::File Open(const std::string& windowsPath, const win::FileIdentity& now)
    {
        std::error_code error;
        const win::File::LeaseWait wait =
            leaseRefused == now ? win::File::LeaseWait::None : win::File::LeaseWait::Usual;
        win::File file = win::File::OpenRead(windowsPath, error, wait);
        if (error == std::errc::operation_would_block)
            leaseRefused = now;
        return file;
    }
};

Versions& HeldVersions()
{
    static Versions versions;
    return versions;
}

} // namespace

std::shared_ptr<TIndexedFile> TIndexedFile::Open(const std::string& windowsPath, const TFoldTable& fold)
{
    const std::optional<win::FileIdentity> now = win::RegularFileIdentity(windowsPath);
    if (!now)
        return nullptr;
    Versions& versions = HeldVersions();
    const std::lock_guard lock(versions.mutex);
    std::shared_ptr<TIndexedFile> version = versions.Find(*now, fold);
    if (!version) {
        const win::File file = versions.Open(windowsPath, *now);
        if (!file.Valid())
            return nullptr;
        // Watched before anything of it is read, so that no change ends unseen in between.
        win::ContentWatch watch(file);
        // What was opened may be another file than the one just looked at, if it was replaced
        // in between: the version is what the open file is.
        std::error_code error;
        const std::optional<win::FileIdentity> identity = file.Identity(error);
        if (!identity || identity->Size <= 0 || identity->Size > std::numeric_limits<std::int32_t>::max())
            return nullptr;
        version = versions.Find(*identity, fold);
        if (!version) {
            win::MappedView view = win::MappedView::Map(file, static_cast<std::size_t>(identity->Size), error);
            if (!view.Valid())
                return nullptr;
            version = std::make_shared<TIndexedFile>(Key{}, *identity, std::move(watch), std::move(view), fold);
            versions.held.push_back(version);
        }
    }
    version->Seen();
    return version;
}

TIndexedFile::TIndexedFile(Key, const win::FileIdentity& identity, win::ContentWatch watch, win::MappedView view,
                           const TFoldTable& fold)
    : identity_(identity), watch_(std::move(watch)), view_(std::move(view)), fold_(fold)
{
}

TIndexedFile::~TIndexedFile()
{
    stop_.store(true, std::memory_order_relaxed);
    if (builder_.joinable())
        builder_.join();
}

void TIndexedFile::Seen()
{
    const std::lock_guard lock(mutex_);
    if (started_ || !Current())
        return;
    try {
        builder_ = std::thread([this] { Build(); });
        started_ = true;
    } catch (const std::system_error&) {
        // No thread to be had now: searches go on without the index, and a later look tries again.
    }
}

void TIndexedFile::Build()
{
    const auto start = std::chrono::steady_clock::now();
    bool built = false;
    try {
        built = index_.Build(Data(), Size(), fold_.data(), stop_);
    } catch (const std::bad_alloc&) {
        // An index too big for the memory there is: the whole search answers instead.
    }
    const std::lock_guard lock(mutex_);
    finished_ = true;
    if (built)
        buildTime_ = std::chrono::steady_clock::now() - start;
    ended_.notify_all();
}

bool TIndexedFile::WaitForIndex(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return finished_; }) && index_.Ready();
}

std::chrono::nanoseconds TIndexedFile::BuildTime()
{
    const std::lock_guard lock(mutex_);
    return buildTime_;
}
