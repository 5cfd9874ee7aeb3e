// Writes the data files of a benchmark run into a program folder:
//
//     make-bench-data <program folder> <entries> <heuristic lines>  < hits
//
// database.db and tdb.ldb get <entries> entries each, heuristics.db <heuristic lines> pattern
// lines. Each line of the standard input names a corpus file that must be found: "d PATH" by
// its digest, "w PATH" by its first byte window; the other entries are random texts that match
// nothing. The pattern lines are printed, one a line, for the corpus maker to plant.

#include "tests/support/DataFileMaker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string HexText(std::mt19937& random, std::size_t digits)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text(digits, '0');
    for (char& c : text)
        c = hex[random() % 16];
    return text;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <program folder> <entries> <heuristic lines> < hits\n", argv[0]);
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const std::size_t entries = std::strtoul(argv[2], nullptr, 10);
        const int lines = std::atoi(argv[3]);
        std::vector<std::string> digests, windows;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.size() < 3)
                continue;
            const std::string bytes = ReadAll(line.substr(2));
            if (line[0] == 'd')
                digests.push_back(DigestTextOf(bytes));
            else if (line[0] == 'w')
                windows.push_back(WindowTextsOf(bytes).at(0));
        }
        std::mt19937 random(20261215);
        // The patterns first, so that they are the same whatever the number of entries.
        std::vector<std::string> patterns;
        for (int i = 0; i < lines; ++i)
            patterns.push_back("BENCH-PATTERN-" + std::to_string(i) + "-" + HexText(random, 12));
        while (digests.size() < entries)
            digests.push_back(HexText(random, 32));
        while (windows.size() < entries)
            windows.push_back(HexText(random, 64));
        WriteDigestDatabase(folder, digests);
        WriteWindowDatabase(folder, windows);
        WriteHeuristicsDatabase(folder, patterns);
        for (const std::string& pattern : patterns)
            std::cout << pattern << '\n';
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-bench-data: %s\n", error.what());
        return 1;
    }
    return 0;
}
