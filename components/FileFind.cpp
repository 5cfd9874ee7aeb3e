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
    if (OnChangeDirectory)
        OnChangeDirectory(this, Folder);
    win::FindEntry entry;
    {
        win::FindHandle files(JoinPath(Folder, Mask), AllKinds);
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
    if (stopRequested_ || SearchScope == ssCurrentDir)
        return;
    // Every folder is walked, hidden, read-only and system ones too; links and mount points
    // are not, so a walk never leaves its tree or runs in a circle.
    win::FindHandle folders(JoinPath(Folder, "*.*"), AllKinds, win::FindHandle::Limit::Folders);
    while (!stopRequested_ && folders.Next(entry)) {
        const bool folder = (entry.Attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (entry.Attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (folder && !reparse && !IsDotEntry(entry.Name))
            SearchFolder(Mask, JoinPath(Folder, entry.Name));
        Application->ProcessMessages();
    }
}
