#include "scanner/ScanForm.h"

#include "components/Md5.h"
#include "platform/jcl/JclFileUtils.h"
#include "platform/vcl/StringList.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "platform/win/Win.h"
#include "scanner/DataFiles.h"
#include "scanner/Heuristics.h"
#include "scanner/Unit4.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

TScanForm::TScanForm(TComponent* owner, std::atomic<std::int32_t>& infectedCount)
    : TForm(owner),
      infected_(infectedCount),
      searches_{&tp1, &tp2, &tp3, &tp4, &tp5, &tp6, &tp7, &tp8},
      workers_{&BMDThread1, &BMDThread2, &BMDThread3, &BMDThread4,
               &BMDThread5, &BMDThread6, &BMDThread7, &BMDThread8}
{
    ff.Name = "ff";
    ff.FileName = "*.*";
    ff.StopOnFirstMatch = false;
    ff.OnMatch = [this](TObject* sender) { ffMatch(sender); };

    pattern.WriteCaseSensitive(false);
    for (TFileSearch* search : searches_)
        search->WriteCaseSensitive(false);

    Memo1.SetBounds(0, 0, 1, 1);
    Memo1.SetScrollBars(ssBoth);
    Memo1.SetVisible(false);

    const TBMDThreadDataNotifyEvent handlers[WindowWorkerCount] = {
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread1Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread2Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread3Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread4Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread5Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread6Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread7Execute(s, t, d); },
        [this](TObject* s, TBMDExecuteThread* t, void*& d) { BMDThread8Execute(s, t, d); },
    };
    for (int k = 1; k <= WindowWorkerCount; ++k) {
        Worker(k).OnExecute = handlers[k - 1];
        Worker(k).SetThreadGroup(&BMDThreadGroup1);
    }
}

TScanForm::~TScanForm()
{
    // A window that derives from this one has already waited; this is the last guard for the
    // search objects, and the hit action is no longer there to run.
    released_ = true;
    WaitForWorkers();
}

namespace {

// The windows of the third stage need the bytes up to the last one's end, no more.
constexpr std::size_t WindowBytes = static_cast<std::size_t>(ByteWindows.back().Last) + 1;

// Marks the check's buffer as taken for as long as it lives, and gives it back as it was.
class Taken {
public:
    explicit Taken(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
    ~Taken() { flag_ = was_; }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

private:
    bool& flag_;
    bool was_;
};

// The digest of a read's bytes, taken block by block as they land, while they are still in the
// cache; a pass that starts again starts the digest again, so it is always that of the bytes
// the read kept. Compared with an expected digest, it tells a deletion whether a file's bytes
// are still those that were checked.
class DigestOfRead final : public win::ContentComparison {
public:
    // Waits for a file under a lease handle messages when asked to, so that the stop button
    // answers meanwhile, as after every block of the heuristic pass. The hit action's read does
    // not: no other hit may be carried out inside one.
    enum class Waits { HandlingMessages, Plain };

    explicit DigestOfRead(Waits waits, const TMD5Digest& expected = {}) : waits_(waits), expected_(expected) {}

    void PassBegins() override
    {
        if (passes_++ > 0)
            md5_.GetDigest(lastPass_);
        md5_.Reset();
    }
    bool PassRepeatsLast() override { return passes_ > 1 && Digest() == lastPass_; }
    void Landed(std::span<const unsigned char> bytes) override
    {
        md5_.AddBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    void Pause(std::chrono::milliseconds span) override
    {
        if (waits_ == Waits::Plain) {
            ContentComparison::Pause(span);
            return;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + span;
        for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
            Application->ProcessMessages();
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(1)));
        }
    }
    bool Matches() override { return Digest() == expected_; }

    TMD5Digest Digest()
    {
        TMD5Digest digest;
        md5_.GetDigest(digest);
        return digest;
    }
    std::string Text() { return md5_.DigestText(); }

private:
    Waits waits_;
    TMD5Digest expected_;
    TMD5 md5_;
    int passes_ = 0;
    TMD5Digest lastPass_{};
};

} // namespace

std::optional<std::size_t> TScanForm::ReadForCheck(TCheckedFile& file, std::span<unsigned char> buffer,
                                                   win::ReadObserver& observer)
{
    std::error_code error;
    return win::ReadFile(file.Path, buffer, observer, file.Found, error);
}

void TScanForm::ffMatch(TObject* /*Sender*/)
{
    const std::string path = ff.LastMatch();

    std::int64_t size = 0;
    try {
        size = GetSizeOfFile(path);
    } catch (const EOSError&) {
        size = 0; // gone since the walk listed it: it is checked as an empty file
    }
    if (size >= CheckSizeLimit) {
        CheckEnded(path);
        return;
    }

    // One read from one descriptor serves every stage, and it never goes past the size limit,
    // whatever the file does after its size was taken.
    constexpr auto limit = static_cast<std::size_t>(CheckSizeLimit);
    if (!content_)
        content_ = std::make_unique_for_overwrite<unsigned char[]>(limit);
    std::unique_ptr<unsigned char[]> nested;
    if (contentInUse_)
        nested = std::make_unique_for_overwrite<unsigned char[]>(limit);
    unsigned char* const buffer = nested ? nested.get() : content_.get();
    const Taken taken(contentInUse_);
    const auto file = std::make_shared<TCheckedFile>(TCheckedFile{path, {}, {}, false});
    // The digest is taken as the read goes, so a large file passes through the cache once.
    DigestOfRead digest(DigestOfRead::Waits::HandlingMessages);
    const std::optional<std::size_t> count = ReadForCheck(*file, std::span<unsigned char>(buffer, limit), digest);
    if (count && *count >= limit) {
        CheckEnded(path); // it grew to the limit since its size was taken
        return;
    }
    // A file that cannot be read has no content for any stage: no digest, no heuristic hit,
    // no window, as if none of them could open it.
    const bool readable = count.has_value();
    const std::span<const unsigned char> content(buffer, readable ? *count : 0);

    FileChecked();

    if (readable)
        file->Digest = digest.Digest();
    const std::string codedDigest = v3.EncodeText(DatabaseKey, readable ? digest.Text() : std::string());

    if (Form4 != nullptr && Form4->CheckBox1.Checked()) {
        const TMemoLines& lines = Memo1.Lines();
        for (int i = 0; i < lines.Count(); ++i) {
            // A file that one of its hits deleted is gone for the lines after it.
            if (!readable || file->Removed)
                continue;
            if (FindTextInBuffer(lines[i], content) != -1)
                ApplyHitRule(*file);
        }
    }

    pattern.WriteFilename(DataFilePath(DigestDatabase));
    pattern.WritePattern(codedDigest);
    // Each hit is applied after the search for the next occurrence has run.
    for (std::int32_t at = pattern.FirstMatch(); at != -1;) {
        at = pattern.NextMatch();
        ApplyHitRule(*file);
    }

    if (!readable || file->Removed) {
        CheckEnded(path);
        return;
    }
    hx.LoadFromBuffer(content.data(), std::min(content.size(), WindowBytes));
    for (int k = 1; k <= WindowWorkerCount; ++k) {
        try {
            SelectWindow(k);
        } catch (const EMPHException&) {
            break;
        }
        StartWindowWorker(k, TakeWindowText(k), file);
    }
    CheckEnded(path);
}

void TScanForm::SelectWindow(int k)
{
    const TByteWindow& window = ByteWindows.at(static_cast<std::size_t>(k - 1));
    hx.SetSelStart(window.First);
    hx.SetSelEnd(window.Last);
}

std::string TScanForm::TakeWindowText(int /*k*/)
{
    return v.EncodeText(DatabaseKey, hx.SelectionAsHex());
}

void TScanForm::StartWindowWorker(int k, const std::string& windowText, std::shared_ptr<TCheckedFile> file)
{
    TBMDThread& worker = Worker(k);
    while (worker.IsRunning())
        worker.WaitFor();
    TFileSearch& search = WorkerSearch(k);
    search.WriteFilename(WindowDbPath);
    search.WritePattern(windowText);
    workerFiles_[static_cast<std::size_t>(k - 1)] = std::move(file);
    worker.Start();
}

void TScanForm::RunWindowWorker(int k)
{
    std::shared_ptr<TCheckedFile> file = workerFiles_[static_cast<std::size_t>(k - 1)];
    if (WorkerSearch(k).FirstMatch() == -1)
        return;
    ++InfectedCounter();
    TThread::Queue([this, file = std::move(file)] { CarryOutWindowHit(*file); });
}

void TScanForm::CarryOutWindowHit(TCheckedFile& file)
{
    if (!released_ && DeleteModeOn())
        DeleteInfected(file);
}

void TScanForm::BMDThread1Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(1); }
void TScanForm::BMDThread2Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(2); }
void TScanForm::BMDThread3Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(3); }
void TScanForm::BMDThread4Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(4); }
void TScanForm::BMDThread5Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(5); }
void TScanForm::BMDThread6Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(6); }
void TScanForm::BMDThread7Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(7); }
void TScanForm::BMDThread8Execute(TObject*, TBMDExecuteThread*, void*&) { RunWindowWorker(8); }

bool TScanForm::DeleteModeOn() const
{
    // At program end the settings window may already be gone; a hit is then only counted.
    return Form4 != nullptr && Form4->RadioButton1.Checked();
}

void TScanForm::ApplyHitRule(TCheckedFile& file)
{
    ++InfectedCounter();
    if (DeleteModeOn())
        DeleteInfected(file);
}

bool TScanForm::ListAndDelete(TListView& list, TStatusPanel& panel, TCheckedFile& file)
{
    TListItem& row = list.Items().Add();
    row.SetCaption(file.Path);
    row.SubItems().Add(InfectedText);
    panel.SetText("Infected: " + IntToStr(InfectedCounter()));
    std::error_code error;
    DigestOfRead sameContent(DigestOfRead::Waits::Plain, file.Digest);
    const bool deleted = win::DeleteFoundFile(file.Found, sameContent, error);
    if (deleted)
        file.Removed = true;
    row.SubItems().Add(deleted ? DeletedText : DeleteFailedText);
    return deleted;
}

void TScanForm::LoadHeuristicList()
{
    Memo1.Lines().Clear();
    TStringList database;
    database.LoadFromFile(DataFilePath(HeuristicsDatabase));
    const std::string list = v2.DecodeText(DatabaseKey, database[0]);
    Memo1.Lines().Add(list);
}

void TScanForm::WaitForWorkers()
{
    for (TBMDThread* worker : workers_)
        while (worker->IsRunning())
            worker->WaitFor();
}
