// Deletion of a regular file, reached below its drive root without following links, and of a
// file a read found, only while its name still refers to it in the state it was read in.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

std::error_code Stale()
{
    return std::error_code(ESTALE, std::generic_category());
}

// What name in folder is now, when it is a regular file that may be removed: folders, links
// and devices are never removed here, nor a file marked read-only.
std::optional<FileIdentity> Removable(const Folder& folder, const std::string& name, std::error_code& error)
{
    struct statx facts {};
    if (!detail::StatEntry(folder.Descriptor(), name, facts, error))
        return std::nullopt;
    if (!S_ISREG(facts.stx_mode) || (facts.stx_mode & S_IWUSR) == 0) {
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    return detail::IdentityOf(facts);
}

bool Unlink(const Folder& folder, const std::string& name, std::error_code& error)
{
    if (::unlinkat(folder.Descriptor(), name.c_str(), 0) != 0) {
        error = detail::LastError();
        return false;
    }
    return true;
}

// Reads name in folder once more, in one pass, and hands its bytes to the comparison. The
// identity the pass read the file in when it is still the found file with nothing but its
// change time moved, held still over the pass and holds the found bytes; nullopt otherwise.
std::optional<FileIdentity> ReadAgainAndCompare(const Folder& folder, const std::string& name,
                                                const FileIdentity& found, ContentComparison& sameContent,
                                                std::error_code& error)
{
    FileIdentity before;
    const detail::Descriptor fd = detail::OpenRegularFile(folder.Descriptor(), name, sameContent, before, error);
    if (!fd.Valid() || HowFileChanged(found, before) == FileChange::Changed)
        return std::nullopt;
    constexpr std::size_t scratchSize = ReadBlockSize;
    const auto scratch = std::make_unique_for_overwrite<unsigned char[]>(scratchSize);
    sameContent.PassBegins();
    // One byte past the size found tells a file that grew meanwhile.
    const auto limit = static_cast<std::uint64_t>(found.Size) + 1;
    const std::optional<std::uint64_t> count =
        detail::ReadBlocks(fd.Get(), std::span<unsigned char>(scratch.get(), scratchSize), limit, sameContent, error);
    if (!count || *count != static_cast<std::uint64_t>(found.Size))
        return std::nullopt;
    const std::optional<FileIdentity> after = detail::IdentityOfOpen(fd.Get(), error);
    if (!after || *after != before || !sameContent.Matches())
        return std::nullopt;
    return after;
}

bool DeleteFound(const FoundFile& file, ContentComparison* sameContent, std::error_code& error)
{
    error.clear();
    if (!file.Valid() || file.Name.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    if (!file.Settled) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    }
    const std::optional<FileIdentity> now = Removable(*file.Location, file.Name, error);
    if (!now)
        return false;
    switch (HowFileChanged(file.Identity, *now)) {
    case FileChange::Unchanged:
        break;
    case FileChange::OnlyChangeTime: {
        // A link or a permission, or a write with its times put back: the bytes tell.
        const std::optional<FileIdentity> read =
            sameContent != nullptr ? ReadAgainAndCompare(*file.Location, file.Name, file.Identity, *sameContent, error)
                                   : std::nullopt;
        // The name must still be the file just read, as it was read.
        const std::optional<FileIdentity> still = read ? Removable(*file.Location, file.Name, error) : std::nullopt;
        if (!still || *still != *read) {
            error = Stale();
            return false;
        }
        break;
    }
    case FileChange::Changed:
        error = Stale();
        return false;
    }
    return Unlink(*file.Location, file.Name, error);
}

} // namespace

bool DeleteFile(std::string_view windowsPath, std::error_code& error)
{
    const auto location = detail::Locate(windowsPath, error);
    if (!location)
        return false;
    if (location->name.empty()) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    return Removable(*location->folder, location->name, error) && Unlink(*location->folder, location->name, error);
}

bool DeleteFoundFile(const FoundFile& file, ContentComparison& sameContent, std::error_code& error)
{
    return DeleteFound(file, &sameContent, error);
}

bool DeleteFoundFile(const FoundFile& file, std::error_code& error)
{
    return DeleteFound(file, nullptr, error);
}

} // namespace win
