/*
 * Tests TStringList's loading and indexing. LoadFromFile reads a file written on a temporary drive
 * into the list and replaces the lines it held before. It splits the text at CR, LF or CR LF and
 * stops at the first NUL. A file that cannot be opened raises EFOpenError and leaves the lines in
 * place. Indexing outside 0 to Count() - 1 raises EStringListError with the index in its message,
 * and Add returns the index of the new line.
 */
#include "platform/vcl/StringList.h"

#include "platform/vcl/SysUtils.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Reads the list through operator[] for every index from 0 to Count() - 1, so the bounds check
// itself is exercised.
std::vector<std::string> Lines(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

// Rule: a line ends at CR, LF or CR LF; the text ends at its first NUL; a break at the very
// end adds no empty line.
struct SplitCase {
    std::string file;
    std::vector<std::string> lines;
};

// Two break characters make two breaks: "a\n\rb" is LF then CR, and "a\r\r\nb" is CR then CR LF,
// and each gives "a", "" and "b". "\r\n" alone gives one empty line and no second one. A NUL at
// the start gives no lines, and a NUL after "ab\r\n" drops everything that follows.
const std::vector<SplitCase> kSplitCases = {
    {"", {}},
    {"one", {"one"}},
    {"one\r\n", {"one"}},
    {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"a\n\rb", {"a", "", "b"}},
    {"a\r\r\nb", {"a", "", "b"}},
    {"\r\n", {""}},
    {"\nsecond", {"", "second"}},
    {"\r\n\r\n", {"", ""}},
    {std::string("\0abc\r\ndef", 9), {}},
    {std::string("ab\0c\r\ndef", 9), {"ab"}},
    {std::string("ab\r\n\0\r\ndef", 9), {"ab"}},
    {"\x01\xff \t\r\n", {"\x01\xff \t"}},
};

TEST(StringList, LoadFromFileSplitsLines)
{
    TempDrives drives("C");
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(::testing::PrintToString(c.file));
        drives.MakeFile('C', "heuristics.db", c.file);
        TStringList list;
        // Every case starts from a list that holds this line, so an expected line list without it
        // shows that the load replaced it.
        list.Add("earlier content is replaced");
        list.LoadFromFile(drives.Windows('C', "heuristics.db"));
        EXPECT_EQ(Lines(list), c.lines);
    }
}

TEST(StringList, LoadsALargeFileWhole)
{
    TempDrives drives("C");
    std::string text(200000, 'x');
    text += "\r\nend";
    drives.MakeFile('C', "big.txt", text);
    TStringList list;
    list.LoadFromFile(drives.Windows('C', "big.txt"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], std::string(200000, 'x'));
    EXPECT_EQ(list[1], "end");
}

// Rule: a file that cannot be opened raises EFOpenError naming the path and the system's
// reason, and the list keeps its lines.
TEST(StringList, LoadFromFileThatCannotBeOpened)
{
    TempDrives drives("C");
    drives.MakeFolder('C', "folder");
    // A reason of 0 means only that some text must follow the prefix. The folder and the unknown
    // drive Q: have no exact message to compare against.
    const struct {
        std::string path;
        int reason;
    } cases[] = {
        {drives.Windows('C', "missing.db"), ENOENT},
        {drives.Windows('C', "folder"), 0},
        {"Q:\\heuristics.db", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TStringList list;
        list.Add("kept");
        try {
            list.LoadFromFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& e) {
            const std::string prefix = "Cannot open file \"" + c.path + "\". ";
            EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
            EXPECT_GT(e.Message().size(), prefix.size()) << "no reason given";
            if (c.reason != 0) {
                // For the missing file the reason must be exactly strerror(ENOENT), with nothing
                // after it.
                EXPECT_EQ(e.Message(), prefix + std::strerror(c.reason));
            }
        }
        EXPECT_EQ(Lines(list), std::vector<std::string>{"kept"});
    }
}

TEST(StringList, IndexOutsideTheListRaises)
{
    TStringList list;
    // On an empty list, 0, -1 and 1 all lie outside the list.
    const int indexes[] = {0, -1, 1};
    for (int index : indexes) {
        SCOPED_TRACE(index);
        try {
            (void)list[index];
            ADD_FAILURE() << "no error";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    EXPECT_EQ(list.Add("a"), 0);
    EXPECT_EQ(list.Add("b"), 1);
    EXPECT_EQ(list.Strings(1), "b");
    EXPECT_THROW((void)list[2], EStringListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW((void)list[0], EStringListError);
}

} // namespace
