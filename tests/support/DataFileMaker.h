#pragma once
// Makes the coded data files that both programs read, with the programs' own coder and key,
// for tests and the sample data. Folders and paths here are host paths.
//
//     const std::string infected = ...;                       // the bytes of a "known" file
//     WriteDigestDatabase(folder, {DigestTextOf(infected)});  // database.db
//     WriteWindowDatabase(folder, WindowTextsOf(infected));   // tdb.ldb
//     WriteHeuristicsDatabase(folder, {"EVIL", "MZ\x90"});    // heuristics.db
//
// Edge cases are built from the same pieces: CodedEntries of a text repeated back to back,
// the plain (uncoded) text through WriteDataFile, extra lines after the heuristic list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The plain texts that the per-file check forms from a file's bytes: the digest text (32
// upper-case hexadecimal digits) and the window texts of the windows that fit, window 1 first.
std::string DigestTextOf(std::string_view fileBytes);
std::vector<std::string> WindowTextsOf(std::string_view fileBytes);

// The content of database.db or tdb.ldb: each text coded, followed by separator (the
// programs read no structure, so any separator, or none, will do).
std::string CodedEntries(const std::vector<std::string>& plainTexts, std::string_view separator = "\r\n");
// The content of heuristics.db: the pattern lines joined by CR LF and coded, as the first
// line, then CR LF and laterLines when there are any. Throws std::invalid_argument when the
// coded list would hold a NUL, CR or LF byte, which a first line cannot hold.
std::string HeuristicsFileBytes(const std::vector<std::string>& patternLines, std::string_view laterLines = "");

// text, times times, back to back.
std::string Repeat(std::string_view text, int times);

// size random bytes below 64, so without the letters the heuristic patterns are made of; the
// same seed gives the same bytes.
std::string Content(std::size_t size, unsigned seed);

// Writes bytes to folder/name, replacing the file; returns its host path.
std::string WriteDataFile(const std::string& folder, std::string_view name, std::string_view bytes);
std::string WriteDigestDatabase(const std::string& folder, const std::vector<std::string>& digestTexts);
std::string WriteWindowDatabase(const std::string& folder, const std::vector<std::string>& windowTexts);
std::string WriteHeuristicsDatabase(const std::string& folder, const std::vector<std::string>& patternLines);
// A tdb.ldb whose texts lie behind gap bytes of a hole (no disk space), so that every window
// lookup takes a while: a worker is still running when the walk or the next file's check ends.
std::string WriteSlowWindowDatabase(const std::string& folder, const std::vector<std::string>& windowTexts,
                                    std::size_t gap);
