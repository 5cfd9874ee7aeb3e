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

} // namespace

std::optional<std::size_t> TScanForm::ReadForCheck(TCheckedFile& file, std::span<unsigned char> buffer)
{
    std::error_code error;
    return win::ReadFile(file.Path, buffer, file.Found, error);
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
    const auto file = std::make_shared<TCheckedFile>(TCheckedFile{path, {}, false});
    const std::optional<std::size_t> count = ReadForCheck(*file, std::span<unsigned char>(buffer, limit));
    if (count && *count >= limit) {
        CheckEnded(path); // it grew to the limit since its size was taken
        return;
    }
    // A file that cannot be read has no content for any stage: no digest, no heuristic hit,
    // no window, as if none of them could open it.
    const bool readable = count.has_value();
    const std::span<const unsigned char> content(buffer, readable ? *count : 0);

    FileChecked();

    const std::string digest = readable ? BufferDigestText(content.data(), content.size()) : std::string();
    const std::string codedDigest = v3.EncodeText(DatabaseKey, digest);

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
    const bool deleted = win::DeleteFoundFile(file.Found, error);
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
