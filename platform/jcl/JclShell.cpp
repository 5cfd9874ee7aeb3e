/*
 * Runs a shell verb on a file; ShellExecute results above 32 mean success.
 */
#include "platform/jcl/JclShell.h"

bool ShellExecEx(const std::string& FileName, const std::string& Parameters, const std::string& Verb, int CmdShow)
{
    return win::ShellExecute(Verb, FileName, Parameters, "", CmdShow) > 32;
}
