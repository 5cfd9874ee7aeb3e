/*
 * RunInOwnProgramFolder works in two stages, told apart by an environment variable. Without the
 * variable, the program links itself into a fresh folder beside its executable and runs that copy
 * with the same arguments and the variable set. It then waits, removes the folder and returns the
 * copy's status. With the variable set, the program sets up Qt and Google Test and runs the tests;
 * ProgramFolder, read from /proc/self/exe, then names the fresh folder.
 */
#include "tests/support/ProgramFolder.h"

#include "platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scantest {

namespace {
constexpr char OwnFolderVariable[] = "QWN_TEST_OWN_PROGRAM_FOLDER";
}

std::string ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

int RunInOwnProgramFolder(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (std::getenv(OwnFolderVariable) != nullptr) {
        // Test discovery runs the program without the test environment.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Application->Initialize();
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    std::string folder = (exe.parent_path() / (exe.filename().string() + "-run-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    const fs::path copy = fs::path(folder) / exe.filename();
    std::error_code error;
    // When the link cannot be made, a full copy of the executable is tried instead.
    fs::create_hard_link(exe, copy, error);
    if (error)
        fs::copy_file(exe, copy, error);
    int status = 1;
    if (!error) {
        ::setenv(OwnFolderVariable, folder.c_str(), 1);
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(copy.c_str());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, copy.c_str(), nullptr, nullptr, args.data(), environ) == 0) {
            int raw = 0;
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            // A child ended by a signal reports 128 plus the signal's number, as shells do: signal
            // 11 gives 139.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
    }
    fs::remove_all(folder, error);
    return status;
}

} // namespace scantest
