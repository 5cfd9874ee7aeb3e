#pragma once
// The folder of the running test program. The programs take their data files and settings file
// from the folder of their executable, so tests put those files beside the test binary.
//
// All test binaries share one build folder, and ctest runs every test case as a process of its
// own, in parallel. So a test program that puts files beside itself starts with
//     int main(int argc, char** argv) { return scantest::RunInOwnProgramFolder(argc, argv); }
// which runs a hard link of the program from a fresh folder of its own, with the Qt
// application made, and removes the folder afterwards: no two processes see each other's files.

#include <string>

namespace scantest {

// Host path of the folder of the running program.
std::string ProgramFolder();

int RunInOwnProgramFolder(int argc, char** argv);

} // namespace scantest
