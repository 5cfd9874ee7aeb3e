// Deletion of a regular file, reached below its drive root without following links, and of a
// file a read found, only while its name still refers to it.

#include "platform/win/Internal.h"
#include "platform/win/Win.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

// Unlinks name in folder when it is a writable regular file and, when expected is given, still
// that file unchanged.
bool Unlink(const Folder& folder, const std::string& name, const FileIdentity* expected, std::error_code& error)
{
    struct statx facts {};
    if (!detail::StatEntry(folder.Descriptor(), name, facts, error))
        return false;
    // Folders, links and devices are never removed here, nor a file marked read-only.
    if (!S_ISREG(facts.stx_mode) || (facts.stx_mode & S_IWUSR) == 0) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    if (expected != nullptr && !SameFileUnchanged(*expected, detail::IdentityOf(facts))) {
        error = std::error_code(ESTALE, std::generic_category());
        return false;
    }
    if (::unlinkat(folder.Descriptor(), name.c_str(), 0) != 0) {
        error = detail::LastError();
        return false;
    }
    return true;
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
    return Unlink(*location->folder, location->name, nullptr, error);
}

bool DeleteFoundFile(const FoundFile& file, std::error_code& error)
{
    error.clear();
    if (!file.Valid() || file.Name.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    return Unlink(*file.Location, file.Name, &file.Identity, error);
}

} // namespace win
