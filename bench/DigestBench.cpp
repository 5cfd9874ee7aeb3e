// digest-bench HOSTPATH: prints the digest text of one file, as the per-file check forms it
// (FileDigestText), so that its time can be set against md5sum's over the same file.

#include "components/Md5.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] != '/') {
        std::fputs("usage: digest-bench /absolute/host/path\n", stderr);
        return 2;
    }
    // Drive C: is the root folder unless QWN_DRIVES says otherwise.
    std::string path = std::string("C:") + argv[1];
    std::replace(path.begin(), path.end(), '/', '\\');
    try {
        std::printf("%s\n", FileDigestText(path).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "digest-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
