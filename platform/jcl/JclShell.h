#pragma once
// The shell call of the extended run-time library.

#include "platform/win/Shell.h"

#include <string>

// Opens FileName (Windows-form path) with Verb ("" is "open") and the show command; true
// when the shell reports that it was started.
bool ShellExecEx(const std::string& FileName, const std::string& Parameters = "", const std::string& Verb = "",
                 int CmdShow = win::SW_SHOWNORMAL);
