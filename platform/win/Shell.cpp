/*
 * ShellExecute implements the Windows shell's "open" on POSIX. It turns file and directory into
 * host paths, falls back from a missing "x.exe" to "x", and then either spawns an executable
 * regular file directly with the split parameters, or hands the target to xdg-open found through
 * PATH. SpawnSetup owns the spawn attributes and file actions for a single start and reaps each
 * started child on a detached thread. ResultOf maps the spawn's errno value onto the shell's
 * result codes, and the caller chooses what "not found" means for the kind of start it made.
 */
#include "platform/win/Shell.h"

#include "platform/win/Win.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace win {
namespace {

bool EndsWithExe(const std::string& path)
{
    // Only ASCII letters are lowered, so "a.EXE" matches; a name shorter than four bytes never
    // does.
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

bool IsVerbOpen(std::string_view verb)
{
    // No verb means "open". Otherwise the comparison ignores ASCII case: "OPEN" passes, "opens"
    // does not.
    if (verb.empty())
        return true;
    if (verb.size() != 4)
        return false;
    static constexpr char open[] = "open";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = verb[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != open[i])
            return false;
    }
    return true;
}

// Blank-separated words; a double-quoted run keeps its blanks and loses its quotes.
std::vector<std::string> SplitParameters(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    // Example: `a "b c" ""` gives ["a","b c",""]. A quote marks a word as begun, so an empty
    // quoted pair still yields an empty argument, and x"y z" joins into "xy z". An unclosed quote
    // runs to the end of the text.
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Owns the spawn attributes and file actions for the duration of one start.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // Its own session, default signal handling and an empty mask: the started program
        // must not inherit what this process has blocked or ignored, nor die with it.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The folder change is a file action applied in the child before the program starts; this
    // process's own working folder is not touched.
    void ChangeFolder(const std::string& folder) { posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()); }

    // errno-style result of the start.
    int Spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath)
    {
        // argv points into the strings of arguments, which must outlive the spawn call. It ends
        // with the null entry that exec requires.
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // PATH is searched only when searchPath is set, which the xdg-open start uses; an
        // executable file is started by its host path exactly as given.
        const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
                                  : posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
        if (rc == 0) {
            // The program runs on by itself; a thread of ours collects its exit status so
            // that it leaves no zombie behind.
            std::thread([pid] {
                // waitpid is retried only when a signal interrupts it.
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
        return rc;
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// The same ENOENT becomes SE_ERR_FNF for a directly started file and SE_ERR_NOASSOC when xdg-open
// itself is missing. Any errno not listed counts as no association.
int ResultOf(int spawnError, int notFound)
{
    switch (spawnError) {
    case 0:
        return SHELL_STARTED;
    case ENOENT:
        return notFound;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOMEM:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

} // namespace

int ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                 std::string_view directory, int /*showCommand*/)
{
    // Any other verb fails before the paths are looked at.
    if (!IsVerbOpen(verb))
        return SE_ERR_NOASSOC;
    const std::optional<std::string> host = HostPath(file);
    if (!host)
        return SE_ERR_PNF;
    std::optional<std::string> folder;
    if (!directory.empty()) {
        folder = HostPath(directory);
        if (!folder)
            return SE_ERR_PNF;
    }

    std::string target = *host;
    struct stat st {};
    // stat follows links. Only the last four bytes are cut, so "/bin/tool.EXE" falls back to
    // "/bin/tool"; when that is missing too, the result is SE_ERR_FNF.
    if (::stat(target.c_str(), &st) != 0) {
        if (!EndsWithExe(target))
            return SE_ERR_FNF;
        target.resize(target.size() - 4);
        if (::stat(target.c_str(), &st) != 0)
            return SE_ERR_FNF;
    }

    SpawnSetup setup;
    if (folder)
        setup.ChangeFolder(*folder);
    // Only a regular file this process may execute is run directly, with its host path as argv[0].
    // A folder or non-executable file goes to xdg-open, which receives none of the parameters.
    if (S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0) {
        std::vector<std::string> arguments{target};
        for (std::string& word : SplitParameters(parameters))
            arguments.push_back(std::move(word));
        return ResultOf(setup.Spawn(target, arguments, false), SE_ERR_FNF);
    }
    return ResultOf(setup.Spawn("xdg-open", {"xdg-open", target}, true), SE_ERR_NOASSOC);
}

} // namespace win
