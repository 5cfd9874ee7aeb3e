#pragma once
// TFileFind walks one folder tree, or the tree of every ready drive of a drive list, and
// raises OnMatch for each entry that matches the mask and is not a plain folder, with the
// entry's full path in LastMatch. The walk runs on the calling thread and handles the
// application's pending messages as it goes, so a stop request from the GUI is seen.

#include "platform/vcl/Classes.h"
#include "platform/win/Win.h"

#include <functional>
#include <memory>
#include <string>

using TFileName = std::string;

enum TSearchScope : unsigned char { ssEntireDisk = 0, ssCurrentDir = 1, ssCurrentDirAndBelow = 2 };

using TChangeDriveEvent = std::function<void(TObject* Sender, char NewDrive)>;
using TChangeDirectoryEvent = std::function<void(TObject* Sender, TFileName NewDirectory)>;
using TStopEvent = std::function<void(TObject* Sender, bool& CanStop)>;

class TFileFind : public TComponent {
public:
    explicit TFileFind(TComponent* Owner = nullptr);

    // Published properties; the walk reads DriveList, SearchScope and StopOnFirstMatch as it
    // goes and FileName once at its start.
    std::string DriveList;
    TSearchScope SearchScope = ssEntireDisk;
    TFileName FileName;
    bool StopOnFirstMatch = true;
    // Full path of the entry being reported; empty before the first report of a walk.
    const TFileName& LastMatch() const { return lastMatch_; }

    TNotifyEvent OnMatch;
    TChangeDriveEvent OnChangeDrive;
    TChangeDirectoryEvent OnChangeDirectory;
    TStopEvent OnStop;

    // Runs the whole walk and returns when it has ended: every entry reported, a stop seen,
    // or an exception from an event handler (which passes on unchanged).
    void Start();
    // Asks the running walk to end and returns at once; OnStop may take the request back.
    void Stop();
    // The search of one folder and, unless SearchScope is ssCurrentDir, of its sub-folders.
    void SearchFolder(const std::string& Mask, const TFileName& Folder);

private:
    // The file phase of one folder: reports the entries that match the mask.
    void ReportFiles(const std::string& Mask, const std::string& Folder, const std::shared_ptr<const win::Folder>& open);

    TFileName lastMatch_;
    bool stopRequested_ = false;
};

// Makes the drive's current folder the process's current folder; true when that succeeds.
bool DriveReady(char Letter);
// The folder, a "\" unless the folder already ends in one, and the name.
std::string JoinPath(const std::string& Folder, const std::string& Name);
