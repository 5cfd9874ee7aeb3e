#pragma once
// The folder of the running test program: the programs take their data files and settings
// file from the folder of their executable, so tests put those files beside the test binary.
//
//     ProgramFolder folder({"qwn.ini"});        // waits for the folder, removes qwn.ini
//     WriteFile(folder.Host("qwn.ini"), ...);    // a host path beside the binary
//
// All test binaries share one build folder, and ctest runs every test case as a process of its
// own, in parallel. A ProgramFolder holds an exclusive lock on the folder for its lifetime, so
// test cases that use one never see each other's files; every test that puts files beside its
// binary must hold one. The named files are removed when it is made and when it ends.

#include <string>
#include <string_view>
#include <vector>

class ProgramFolder {
public:
    explicit ProgramFolder(std::vector<std::string> files);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // The folder's host path, and that of name in it.
    const std::string& Folder() const { return folder_; }
    std::string Host(std::string_view name) const;

private:
    void RemoveFiles() const;

    std::string folder_;
    std::vector<std::string> files_;
    int lockFd_ = -1;
};
