// index-bench HOSTPATH...: maps each data file as a search does and waits for the index of
// its bytes, then prints one line a file:
//
//     <bytes> <build milliseconds> <index bytes> <peak resident KiB so far>
//
// The builds run one after the other, each on its own thread, as a scan's first look at
// each data file starts them.

#include "components/IndexedFile.h"
#include "platform/win/Win.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: index-bench /absolute/host/path...\n", stderr);
        return 2;
    }
    TIndexedFile::TFoldTable fold;
    for (int c = 0; c < 256; ++c)
        fold[static_cast<std::size_t>(c)] = win::CharLowerByte(static_cast<unsigned char>(c));
    for (int i = 1; i < argc; ++i) {
        // Drive C: is the root folder unless QWN_DRIVES says otherwise.
        std::string path = std::string("C:") + argv[i];
        std::replace(path.begin(), path.end(), '/', '\\');
        std::shared_ptr<TIndexedFile> file = TIndexedFile::Open(path, fold);
        if (!file) {
            std::fprintf(stderr, "index-bench: cannot map %s\n", argv[i]);
            return 1;
        }
        // A file written a moment ago is indexed once its state has settled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!file->WaitForIndex(std::chrono::milliseconds(1))) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "index-bench: no index of %s\n", argv[i]);
                return 1;
            }
            file->Seen();
        }
        const double ms = std::chrono::duration<double, std::milli>(file->BuildTime()).count();
        std::printf("%d %.1f %zu %ld\n", file->Size(), ms, file->Index().MemoryBytes(), PeakResidentKiB());
    }
    return 0;
}
