// Writes the sample data files into a program folder (database.db, tdb.ldb, heuristics.db)
// and, below it, the folder demo with files they detect and files they do not:
//
//   demo/eicar.com             the standard antivirus test file: found by its digest
//   demo/scripts/dropper.vbs   holds a heuristic pattern
//   demo/archive/packed.bin    its third byte window is in tdb.ldb
//   demo/about.txt, demo/notes/letter.txt, demo/data/sample.bin, demo/empty.txt   clean
//
//     make-sample-data <program folder>
//
// The texts that would be detected are kept reversed here, so that this program's own file
// holds none of them and a scan of the build tree does not flag it.

#include "scanner/DataFiles.h"
#include "tests/support/DataFileMaker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Reversed(std::string text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

// The 68-byte test file every antivirus program detects by agreement.
std::string TestFileBytes()
{
    return Reversed(R"(*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\4[PA@%P!O5X)");
}

// The heuristic list: one pattern that the demo's script holds, and two that nothing holds.
std::vector<std::string> HeuristicPatterns()
{
    return {
        Reversed("CA3F7-CITSIRUEH-OMED-NWQ-X"),
        Reversed("ssap-yek-reggol-OMED-NWQ"),
        Reversed(".sdrawkcab-detirw-si-nrettap-OMED-NWQ-siht"),
    };
}

// Bytes that look like packed data, the same at every build.
std::string NoiseBytes(std::size_t count, std::uint32_t seed)
{
    std::string bytes(count, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    WriteDataFile(path.parent_path().string(), path.filename().string(), bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        const fs::path demo = folder / "demo";

        const std::string testFile = TestFileBytes();
        const std::vector<std::string> patterns = HeuristicPatterns();
        const std::string script = "' Installs the helper on the next start\r\n"
                                   "Set shell = CreateObject(\"WScript.Shell\")\r\n"
                                   "marker = \"" +
                                   patterns[0] + "\"\r\nshell.Run \"helper.exe\", 0\r\n";
        const std::string packed = "PK-DEMO\x01" + NoiseBytes(692, 0x5eed0001u);
        const std::string sample = NoiseBytes(900, 0x5eed0002u);

        // Known digests: the test file's, and some of files that are not in the demo.
        std::vector<std::string> digests{DigestTextOf(testFile)};
        for (std::uint32_t i = 1; i <= 3; ++i)
            digests.push_back(DigestTextOf(NoiseBytes(100 * i, 0xd16e0000u + i)));
        WriteDigestDatabase(folder.string(), digests);

        // Known byte windows: the third of packed.bin, and the first of files not in the demo.
        std::vector<std::string> windows{WindowTextsOf(packed).at(2)};
        for (std::uint32_t i = 1; i <= 3; ++i)
            windows.push_back(WindowTextsOf(NoiseBytes(500, 0x3d0e0000u + i)).at(0));
        WriteWindowDatabase(folder.string(), windows);

        WriteHeuristicsDatabase(folder.string(), patterns);

        Write(demo / "eicar.com", testFile);
        Write(demo / "scripts" / "dropper.vbs", script);
        Write(demo / "archive" / "packed.bin", packed);
        Write(demo / "about.txt", "The files in this folder show what QWN finds.\r\n"
                                  "Three of them are detected, the others are clean.\r\n");
        Write(demo / "notes" / "letter.txt", "Dear reader,\r\n\r\nnothing to see here.\r\n");
        Write(demo / "data" / "sample.bin", sample);
        Write(demo / "empty.txt", "");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-sample-data: %s\n", error.what());
        return 1;
    }
    return 0;
}
