#include "components/FileFind.h"

#include "platform/vcl/Forms.h"
#include "platform/win/Win.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr std::string_view AllDrives = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::uint32_t AllKinds = 0x3F;

char UpperLetter(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDotEntry(const std::string& name)
{
    return name == "." || name == "..";
}

} // namespace

bool DriveReady(char Letter)
{
    return win::SetCurrentDirectory(std::string{Letter, ':'});
}

std::string JoinPath(const std::string& Folder, const std::string& Name)
{
    if (!Folder.empty() && Folder.back() == '\\')
        return Folder + Name;
    return Folder + "\\" + Name;
}

TFileFind::TFileFind(TComponent* Owner) : TComponent(Owner)
{
}

void TFileFind::Start()
{
    lastMatch_.clear();
    stopRequested_ = false;
    const std::size_t split = FileName.find_last_of("\\:");
    const std::string folder = split == std::string::npos ? std::string() : FileName.substr(0, split + 1);
    const std::string mask = split == std::string::npos ? FileName : FileName.substr(split + 1);
    if (!folder.empty()) {
        SearchFolder(mask, folder);
        return;
    }
    if (DriveList.empty())
        DriveList = AllDrives;
    for (std::size_t i = 0; i < DriveList.size(); ++i) {
        const char drive = DriveList[i];
        if (!DriveReady(drive))
            continue;
        if (OnChangeDrive)
            OnChangeDrive(this, UpperLetter(drive));
        SearchFolder(mask, SearchScope == ssEntireDisk ? std::string{drive, ':', '\\'} : std::string{drive, ':'});
        if (stopRequested_)
            break;
    }
}

void TFileFind::Stop()
{
    stopRequested_ = true;
    if (OnStop)
        OnStop(this, stopRequested_);
}

void TFileFind::SearchFolder(const std::string& Mask, const TFileName& Folder)
{
    // The walk keeps no call per folder, so no depth of tree can exhaust the stack: each level
    // holds its folder's listed sub-folders and where its path ends in the one path string.
    struct Level {
        std::size_t pathLength;
        std::vector<win::FindEntry> folders;
        std::size_t next = 0;
    };
    std::error_code error;
    win::FolderTrail trail(win::Folder::Open(JoinPath(Folder, ""), error));
    std::string path = Folder;
    std::vector<Level> levels;

    // The folder's own part of the search; true when its sub-folders are to be walked.
    auto searchHere = [&]() {
        if (OnChangeDirectory)
            OnChangeDirectory(this, path);
        ReportFiles(Mask, path, trail.Current());
        if (stopRequested_ || SearchScope == ssCurrentDir)
            return false;
        // Every folder is walked, hidden, read-only and system ones too; links and mount points
        // are not, so a walk never leaves its tree or runs in a circle.
        win::FindHandle listing(trail.Current().get(), "*.*", AllKinds, win::FindHandle::Limit::Folders);
        Level level{path.size(), {}};
        for (win::FindEntry entry; listing.Next(entry);)
            level.folders.push_back(std::move(entry));
        levels.push_back(std::move(level));
        return true;
    };

    if (!searchHere())
        return;
    while (!levels.empty()) {
        bool descended = false;
        while (!stopRequested_ && levels.back().next < levels.back().folders.size()) {
            Level& level = levels.back();
            const win::FindEntry& entry = level.folders[level.next++];
            const bool folder = (entry.Attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool reparse = (entry.Attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (folder && !reparse && !IsDotEntry(entry.Name)) {
                path = JoinPath(path, entry.Name);
                trail.Enter(entry);
                if (searchHere()) {
                    descended = true;
                    break;
                }
                trail.Leave();
                path.resize(levels.back().pathLength);
            }
            Application->ProcessMessages();
        }
        if (descended)
            continue;
        levels.pop_back();
        if (levels.empty())
            break;
        // Back in the folder above, after the entry just walked.
        trail.Leave();
        path.resize(levels.back().pathLength);
        Application->ProcessMessages();
    }
}

void TFileFind::ReportFiles(const std::string& Mask, const std::string& Folder,
                            const std::shared_ptr<const win::Folder>& open)
{
    win::FindHandle files(open.get(), Mask, AllKinds);
    // What is reported here is reached through the folder that was listed, not by its path.
    const win::FolderBinding binding(open, JoinPath(Folder, ""));
    win::FindEntry entry;
    while (!stopRequested_ && files.Next(entry)) {
        if (entry.Attributes == win::FILE_ATTRIBUTE_DIRECTORY)
            continue;
        lastMatch_ = JoinPath(Folder, entry.Name);
        if (OnMatch)
            OnMatch(this);
        if (StopOnFirstMatch)
            stopRequested_ = true;
        else
            Application->ProcessMessages();
    }
}
