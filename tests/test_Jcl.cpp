// The 64-bit size query and the shell start.

#include "platform/jcl/JclFileUtils.h"
#include "platform/jcl/JclShell.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Shell.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(JclFileSize, SizesIncludingBeyondFourGiB)
{
    TempDrives drives("C");
    drives.MakeFile('C', "small", "12345");
    drives.MakeFile('C', "empty");
    // MakeFile with no content returns the host path of an empty file, which truncate then
    // extends.
    const std::string sparse = drives.MakeFile('C', "sparse");
    // 4294967396 is 2^32 + 100. truncate extends the file without writing data, and a size kept in
    // 32 bits would read as 100.
    ASSERT_EQ(::truncate(sparse.c_str(), 4294967396LL), 0);
    EXPECT_EQ(GetSizeOfFile("C:\\small"), 5);
    EXPECT_EQ(GetSizeOfFile("C:\\empty"), 0);
    EXPECT_EQ(GetSizeOfFile("C:\\sparse"), 4294967396LL);
}

TEST(JclFileSize, MissingPathRaisesTheOperatingSystemError)
{
    TempDrives drives("C");
    // A missing file, a missing chain of folders and an unmapped drive are all expected to report
    // ENOENT.
    for (const std::string path : {"C:\\missing", "C:\\no\\such\\file", "Q:\\unmapped"}) {
        SCOPED_TRACE(path);
        try {
            GetSizeOfFile(path);
            ADD_FAILURE() << "no error";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode, ENOENT);
            // The message must be the text SysErrorMessage gives for that same code.
            EXPECT_EQ(e.Message(), SysErrorMessage(ENOENT));
        }
    }
}

std::string ReadFile(const std::string& path)
{
    // Reads the whole file through its stream buffer; a file that cannot be opened gives empty
    // text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a file the started program writes (it is written whole by a rename).
std::string AwaitFile(const std::string& path)
{
    // Polls every 10 ms for up to 10 s, and existence alone is enough. On timeout, the marker text
    // makes the comparisons fail with a readable message.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0)
            return ReadFile(path);
        std::this_thread::sleep_for(10ms);
    }
    return "<not written>";
}

// A program that records its arguments, working folder and session in out, one per line.
std::string MakeRecorder(const TempDrives& drives, std::string_view relative, const std::string& out)
{
    // The script writes to out.tmp and then moves it to out. Each argument gets an arg: line,
    // followed by pwd: and sid:. Field 6 of /proc/<pid>/stat is the session id of the running
    // shell.
    const std::string path = drives.MakeFile(
        'C', relative,
        "#!/bin/sh\n"
        "{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"pwd:$(pwd)\";"
        " echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"; } > '" +
            out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(JclShell, StartsAnExecutableDetached)
{
    TempDrives drives("C");
    const std::string out = drives.Host('C', "out.txt");
    MakeRecorder(drives, "bin/tool", out);
    // Hidden window and no parameters; the verb open on an executable starts it.
    EXPECT_TRUE(ShellExecEx("C:\\bin\\tool", "", "open", win::SW_HIDE));
    const std::string record = AwaitFile(out);
    EXPECT_NE(record.find("pwd:"), std::string::npos) << record;
    EXPECT_EQ(record.find("arg:"), std::string::npos) << "no parameters were given: " << record;
    // A recorded session id different from the test's own getsid(0) shows the program runs in a
    // session other than the test's.
    EXPECT_EQ(record.find("sid:" + std::to_string(::getsid(0)) + "\n"), std::string::npos)
        << "the program has a session of its own: " << record;
}

// Program files of the platform have no ".exe"; the name without it is started.
TEST(JclShell, ExeNameStartsTheFileWithoutTheSuffix)
{
    TempDrives drives("C");
    const std::string out = drives.Host('C', "out.txt");
    MakeRecorder(drives, "fetchup", out);
    // The call names fetchup.exe, while only fetchup exists on the drive.
    EXPECT_TRUE(ShellExecEx("C:\\fetchup.exe", "", "open", win::SW_HIDE));
    EXPECT_NE(AwaitFile(out).find("pwd:"), std::string::npos);
}

TEST(JclShell, ParametersAndWorkingFolder)
{
    TempDrives drives("C");
    const std::string out = drives.Host('C', "out.txt");
    MakeRecorder(drives, "tool", out);
    drives.MakeFolder('C', "work");
    // Results above 32 mean success. The parameter string splits on blanks except inside double
    // quotes, so b c arrives as one argument. The Windows-form working folder arrives as its host
    // path.
    EXPECT_GT(win::ShellExecute("", "C:\\tool", "a \"b c\" d", "C:\\work", win::SW_SHOW), 32);
    const std::string expected = "arg:a\narg:b c\narg:d\npwd:" + drives.Host('C', "work") + "\n";
    // Only the prefix is compared, because the sid line follows.
    EXPECT_EQ(AwaitFile(out).substr(0, expected.size()), expected);
}

// A document goes to xdg-open, found on the search path; a fake one records its arguments.
TEST(JclShell, OtherFilesGoToXdgOpen)
{
    TempDrives drives("C");
    const std::string out = drives.Host('C', "out.txt");
    MakeRecorder(drives, "fakebin/xdg-open", out);
    drives.MakeFile('C', "readme.txt", "help");
    // getenv may return null. The fake folder is put in front on PATH, and PATH is restored right
    // after the call, before any expectation.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (drives.Host('C', "fakebin") + ":" + savedPath).c_str(), 1);
    const bool started = ShellExecEx("C:\\readme.txt", "", "open", win::SW_SHOW);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(started);
    // The first recorded argument is the document's host path, not its Windows form.
    EXPECT_EQ(AwaitFile(out).substr(0, 4 + drives.Host('C', "readme.txt").size() + 1),
              "arg:" + drives.Host('C', "readme.txt") + "\n");
}

TEST(JclShell, FailuresAreResultsAtOrBelow32)
{
    TempDrives drives("C");
    drives.MakeFile('C', "readme.txt", "help");
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", drives.Host('C', "nothing-here").c_str(), 1);
    // Missing files give file-not-found whether or not they end in .exe. An unmapped drive gives
    // path-not-found. A document gives no-association both with the print verb and with open when
    // no opener is found.
    const struct {
        const char* verb;
        const char* file;
        int expected;
    } cases[] = {
        {"open", "C:\\missing.exe", win::SE_ERR_FNF},
        {"open", "C:\\missing.txt", win::SE_ERR_FNF},
        {"open", "Q:\\unmapped.exe", win::SE_ERR_PNF},
        {"print", "C:\\readme.txt", win::SE_ERR_NOASSOC},
        {"open", "C:\\readme.txt", win::SE_ERR_NOASSOC}, // no xdg-open on the path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.file);
        EXPECT_EQ(win::ShellExecute(c.verb, c.file, "", "", win::SW_SHOW), c.expected);
        // ShellExecEx is expected to report each of these as false.
        EXPECT_FALSE(ShellExecEx(c.file, "", c.verb));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(JclShell, ReturnsWithoutWaitingForTheProgram)
{
    // A host path outside every drive, written in Windows form.
    const auto before = std::chrono::steady_clock::now();
    // sleep runs for 3 s, so returning within 2 s shows the call does not wait for the started
    // program.
    EXPECT_TRUE(ShellExecEx("\\bin\\sleep", "3"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

} // namespace
