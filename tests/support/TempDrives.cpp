/*
 * Maps drive letters to fresh folders by rewriting the QWN_DRIVES variable and reloading the drive
 * table, then puts both back in the destructor. The constructor saves the old value and makes one
 * base folder, with a folder for each letter beneath it. Host, Windows, MakeFolder and MakeFile
 * all derive their paths from that base and the upper-cased letter.
 */
#include "tests/support/TempDrives.h"

#include "platform/win/Win.h"
#include "tests/support/DeepTrees.h"

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Only the ASCII letters a to z are changed; every other byte passes through as it is.
char Upper(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

} // namespace

TempDrives::TempDrives(std::string_view letters, std::string_view extraMapping, const std::string& parent)
{
    if (const char* saved = std::getenv("QWN_DRIVES"))
        savedDrives_ = saved;
    std::string pattern = ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / "qwn-drives-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    base_ = pattern;
    std::string spec;
    for (char letter : letters) {
        const std::string root = base_ + "/" + Upper(letter);
        fs::create_directories(root);
        // For letters "cd" the text becomes "C=<base>/C;D=<base>/D;", and the extra mapping is
        // appended after the last semicolon.
        spec += std::string(1, Upper(letter)) + "=" + root + ";";
    }
    spec += extraMapping;
    ::setenv("QWN_DRIVES", spec.c_str(), 1);
    win::ReloadDriveTable();
}

TempDrives::~TempDrives()
{
    // Read-only folders and trees deeper than the host's path limit included.
    try {
        // Removal errors are swallowed so that the variable and the drive table are still
        // restored.
        RemoveTree(base_);
    } catch (const std::system_error&) {
    }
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
    // Splits on "/": "a/b" gives "C:\a\b". A trailing "/" ends the loop without adding an empty
    // part, and an empty relative leaves just "C:\".
    for (std::size_t pos = 0; pos < relative.size();) {
        const std::size_t end = std::min(relative.find('/', pos), relative.size());
        if (pos > 0)
            path += '\\';
        path += win::WindowsName(relative.substr(pos, end - pos));
        pos = end + 1;
    }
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
    // The stream state catches both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}
