#pragma once
// The shell's start of a file by a verb, on POSIX.
//
// "open" (or no verb) of an executable file starts it detached, with the parameters as its
// arguments; a name ending in ".exe" that does not exist starts the file of the same name
// without the suffix, as the platform's program files have none; any other file or folder
// goes to xdg-open. No shell is involved: the program is started from an argument vector.

#include <string_view>

namespace win {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// Results at or below 32 are failures, as on Windows.
inline constexpr int SE_ERR_FNF = 2;      // the file was not found
inline constexpr int SE_ERR_PNF = 3;      // the path could not be formed (drive not mapped)
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;  // no way to open it with that verb
inline constexpr int SHELL_STARTED = 42;   // any value above 32 means success

// Opens file (Windows-form path) with verb. parameters are split at blanks (double quotes
// group) into the program's arguments; directory, when not empty, is the working folder of
// the started program. showCommand is accepted and has no effect: a program started here has
// no window state to set. Returns at once: a value above 32 when the program was started.
int ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                 std::string_view directory, int showCommand);

} // namespace win
