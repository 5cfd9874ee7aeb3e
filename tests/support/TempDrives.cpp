#include "tests/support/TempDrives.h"

#include "platform/win/Win.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

char Upper(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// remove_all cannot empty a folder without write permission; give every folder it back.
void MakeRemovable(const fs::path& root)
{
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
}

} // namespace

TempDrives::TempDrives(std::string_view letters, std::string_view extraMapping)
{
    if (const char* saved = std::getenv("QWN_DRIVES"))
        savedDrives_ = saved;
    std::string pattern = (fs::temp_directory_path() / "qwn-drives-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    base_ = pattern;
    std::string spec;
    for (char letter : letters) {
        const std::string root = base_ + "/" + Upper(letter);
        fs::create_directories(root);
        spec += std::string(1, Upper(letter)) + "=" + root + ";";
    }
    spec += extraMapping;
    ::setenv("QWN_DRIVES", spec.c_str(), 1);
    win::ReloadDriveTable();
}

TempDrives::~TempDrives()
{
    MakeRemovable(base_);
    std::error_code error;
    fs::remove_all(base_, error);
    if (savedDrives_)
        ::setenv("QWN_DRIVES", savedDrives_->c_str(), 1);
    else
        ::unsetenv("QWN_DRIVES");
    win::ReloadDriveTable();
}

std::string TempDrives::Host(char letter, std::string_view relative) const
{
    std::string path = base_ + "/" + Upper(letter);
    if (!relative.empty())
        path += "/" + std::string(relative);
    return path;
}

std::string TempDrives::Windows(char letter, std::string_view relative) const
{
    std::string path = std::string(1, Upper(letter)) + ":\\";
    for (char c : relative)
        path += c == '/' ? '\\' : c;
    return path;
}

std::string TempDrives::MakeFolder(char letter, std::string_view relative) const
{
    const std::string path = Host(letter, relative);
    fs::create_directories(path);
    return path;
}

std::string TempDrives::MakeFile(char letter, std::string_view relative, std::string_view content) const
{
    const std::string path = Host(letter, relative);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}
