#pragma once
// A temporary folder tree mapped as drives, for tests.
//
//     TempDrives drives("CD");                 // C: and D: are two fresh empty folders
//     drives.MakeFile('C', "dir/a.txt", "abc"); // parts separated by "/"
//     win::FileExists(drives.Windows('C', "dir/a.txt"));  // "C:\dir\a.txt"
//
// The constructor sets QWN_DRIVES to the new folders (plus an optional raw extra text, e.g.
// "q=/no/such/folder" for a mapped drive that is not ready) and reloads the drive table;
// every letter not named is unmapped. The folders lie in the temporary folder, or in parent
// when one is given. The destructor removes the tree (read-only folders and
// files and trees of any depth included, links not followed), restores QWN_DRIVES as it was and
// reloads the table.
// One instance at a time: the drive table is process-wide.

#include <optional>
#include <string>
#include <string_view>

class TempDrives {
public:
    explicit TempDrives(std::string_view letters = "C", std::string_view extraMapping = "",
                        const std::string& parent = "");
    ~TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    // The folder holding every drive's folder.
    const std::string& Base() const { return base_; }
    // Host path of drive letter's root, or of relative ("a/b") below it.
    std::string Host(char letter, std::string_view relative = "") const;
    // Windows-form path: "C:\" for the root, "C:\a\b" for relative "a/b"; each part in its
    // Windows form (a "\" in a name is carried by U+F05C).
    std::string Windows(char letter, std::string_view relative = "") const;

    // Creates the folder (and the folders above it) below drive letter; returns its host path.
    std::string MakeFolder(char letter, std::string_view relative) const;
    // Creates or replaces a file with the given content; returns its host path.
    std::string MakeFile(char letter, std::string_view relative, std::string_view content = "") const;

private:
    std::string base_;
    std::optional<std::string> savedDrives_;
};
