/*
 * Checks TIniFile reading and writing against real files on a temporary drive. In each table case
 * the file is seeded or left absent, then written through WriteBool, WriteInteger or WriteString.
 * The listed keys are then read with ReadString, ReadInteger and ReadBool under both defaults, and
 * finally the file's exact bytes and the folder listing are compared. Separate tests check three
 * more things: constructing the object touches no file, a rewrite keeps a symlink and its target's
 * mode, and a refused write throws and leaves the whole drive tree as it was, compared by
 * snapshot.
 */
#include "platform/vcl/IniFiles.h"

#include "platform/vcl/SysUtils.h"
#include "tests/support/HostFiles.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Lists only the folder's direct entries. directory_iterator order is unspecified, which does not
// matter here because the expected lists hold at most one name.
std::vector<std::string> FolderNames(const std::string& hostFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hostFolder))
        names.push_back(entry.path().filename().string());
    return names;
}

// ReadString with "<none>" as default gives text; ReadInteger and ReadBool give number, or
// their defaults when number is nullopt.
struct Read {
    std::string section;
    std::string ident;
    std::string text;
    std::optional<int> number;
};

struct Write {
    std::string section;
    std::string ident;
    // The held alternative selects the write method. String values are spelled std::string(...) in
    // the table, so the string alternative is chosen explicitly instead of depending on how a
    // character pointer converts.
    std::variant<bool, int, std::string> value;
};

// Rule: the reads see the file after all writes, and the file then holds exactly `after`
// (nullopt: there is no file), with no other file left in its folder.
struct IniCase {
    const char* name;
    // nullopt means no file exists before the test; an empty string means an empty file exists.
    std::optional<std::string> before;
    std::vector<Write> writes;
    std::vector<Read> reads;
    std::optional<std::string> after;
};

// Test output names a case by its sentence.
void PrintTo(const IniCase& c, std::ostream* out)
{
    *out << c.name;
}

// No case stores this text, so getting it back shows the key was not found.
const std::string kNone = "<none>";

// Worked readings from the whole-number case: "$10" is 16 and "0X1f" is 31. "$FFFFFFFF" is the
// 32-bit pattern of -1. "$100000000" needs 33 bits and "2147483648" is one past the largest int,
// so both give the default. "G" reads as "1" with its blanks and tabs trimmed, although the file
// keeps them. -2147483647 - 1 is written that way because 2147483648 alone is not an int literal.
// That case has no writes, so its file must come back unchanged.
const std::vector<IniCase> kIniCases = {
    {"missing file reads defaults and is not created",
     std::nullopt,
     {},
     {{"Settings", "UseHeuristics", kNone, std::nullopt}},
     std::nullopt},
    {"missing file is created by the first write, keys in write order",
     std::nullopt,
     {{"Settings", "UseHeuristics", true}, {"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Settings", "UseHeuristics", "1", 1}, {"Settings", "Delete", "1", 1}, {"Settings", "Ignore", "0", 0}},
     "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n"},
    {"empty file gets the section",
     "",
     {{"Settings", "Delete", true}},
     {},
     "[Settings]\r\nDelete=1\r\n"},
    {"values as whole numbers",
     "[Settings]\r\nA=true\r\nB=no\r\nC=2\r\nD=-1\r\nE=0x0\r\nF=$10\r\nG= \t 1 \t\r\nH=\r\n"
     "I=0X1f\r\nJ=x10\r\nK=12abc\r\nL=2147483648\r\nM=-2147483648\r\nN=$FFFFFFFF\r\n"
     "O=$100000000\r\nP=+5\r\nQ=- 5\r\nR=-$FF\r\nS=1 2\r\nT=0x\r\nU=007\r\nV=-X1F\r\n",
     {},
     {{"Settings", "A", "true", std::nullopt},
      {"Settings", "B", "no", std::nullopt},
      {"Settings", "C", "2", 2},
      {"Settings", "D", "-1", -1},
      {"Settings", "E", "0x0", 0},
      {"Settings", "F", "$10", 16},
      {"Settings", "G", "1", 1},
      {"Settings", "H", "", std::nullopt},
      {"Settings", "I", "0X1f", 31},
      {"Settings", "J", "x10", std::nullopt},
      {"Settings", "K", "12abc", std::nullopt},
      {"Settings", "L", "2147483648", std::nullopt},
      {"Settings", "M", "-2147483648", -2147483647 - 1},
      {"Settings", "N", "$FFFFFFFF", -1},
      {"Settings", "O", "$100000000", std::nullopt},
      {"Settings", "P", "+5", 5},
      {"Settings", "Q", "- 5", std::nullopt},
      {"Settings", "R", "-$FF", -255},
      {"Settings", "S", "1 2", std::nullopt},
      {"Settings", "T", "0x", std::nullopt},
      {"Settings", "U", "007", 7},
      {"Settings", "V", "-X1F", std::nullopt}},
     "[Settings]\r\nA=true\r\nB=no\r\nC=2\r\nD=-1\r\nE=0x0\r\nF=$10\r\nG= \t 1 \t\r\nH=\r\n"
     "I=0X1f\r\nJ=x10\r\nK=12abc\r\nL=2147483648\r\nM=-2147483648\r\nN=$FFFFFFFF\r\n"
     "O=$100000000\r\nP=+5\r\nQ=- 5\r\nR=-$FF\r\nS=1 2\r\nT=0x\r\nU=007\r\nV=-X1F\r\n"},
    {"names in any letter case; the file keeps its spelling",
     "[sEtTiNgS]\r\nusehEURISTICS=0\r\n",
     {{"SETTINGS", "UseHeuristics", true}},
     {{"settings", "USEHEURISTICS", "1", 1}},
     "[sEtTiNgS]\r\nusehEURISTICS=1\r\n"},
    {"blanks around names and values; a rewritten value stands right after the =",
     "[ Settings ]\r\n  Delete  =  0  \r\n",
     {{"Settings", "Delete", true}},
     {{"Settings", "Delete", "1", 1}},
     "[ Settings ]\r\n  Delete  =1\r\n"},
    {"other sections, comments and blank lines kept byte for byte; new keys at the section end",
     "; settings of both programs\r\n[Other]\r\nDelete=0\r\n\r\n[Settings]\r\n; a comment\r\n"
     "Delete = 0\r\n\r\n\r\n[Tail]\r\nx=y",
     {{"Settings", "UseHeuristics", true}, {"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Other", "Delete", "0", 0}, {"Tail", "x", "y", std::nullopt}},
     "; settings of both programs\r\n[Other]\r\nDelete=0\r\n\r\n[Settings]\r\n; a comment\r\n"
     "Delete =1\r\nUseHeuristics=1\r\nIgnore=0\r\n\r\n\r\n[Tail]\r\nx=y"},
    {"missing section appended, the file's own line break, last line without one",
     "[Other]\nk=v",
     {{"Settings", "Delete", false}},
     {{"Other", "k", "v", std::nullopt}, {"Settings", "Delete", "0", 0}},
     "[Other]\nk=v\n[Settings]\nDelete=0\n"},
    {"lone CR line breaks",
     "[Settings]\rDelete=0\r",
     {{"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Settings", "Delete", "1", 1}},
     "[Settings]\rDelete=1\rIgnore=0\r"},
    {"section header as the last line, without a line break",
     "[Settings]",
     {{"Settings", "Delete", true}},
     {},
     "[Settings]\r\nDelete=1\r\n"},
    {"lines before the first section, comment lines and lines without = are no keys",
     "Delete=0\r\n[Settings]\r\n;Ignore=1\r\nUseHeuristics\r\n",
     {{"Settings", "Delete", true}},
     {{"Settings", "Ignore", kNone, std::nullopt}, {"Settings", "UseHeuristics", kNone, std::nullopt}},
     "Delete=0\r\n[Settings]\r\n;Ignore=1\r\nUseHeuristics\r\nDelete=1\r\n"},
    {"doubled section and key: the first counts",
     "[Settings]\r\nDelete=0\r\nDelete=1\r\n[Settings]\r\nIgnore=1\r\n",
     {{"Settings", "Ignore", false}},
     {{"Settings", "Delete", "0", 0}, {"Settings", "Ignore", "0", 0}},
     "[Settings]\r\nDelete=0\r\nDelete=1\r\nIgnore=0\r\n[Settings]\r\nIgnore=1\r\n"},
    {"UTF-8 with a byte-order mark: read, and written back with the mark",
     "\xEF\xBB\xBF[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\n",
     {{"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Settings", "UseHeuristics", "0", 0}, {"Settings", "Delete", "1", 1}},
     "\xEF\xBB\xBF[Settings]\r\nUseHeuristics=0\r\nDelete=1\r\nIgnore=0\r\n"},
    {"UTF-16 little-endian with its mark: values as 8-bit text, every other character kept",
     Utf16File(u"; f\u00FCr beide \U0001F600\r\n[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\n"
               u"[Other]\r\nName=f\u00FCr\r\n"),
     {{"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Settings", "UseHeuristics", "0", 0}, {"Settings", "Delete", "1", 1}, {"Other", "Name", "f\xC3\xBCr", std::nullopt}},
     Utf16File(u"; f\u00FCr beide \U0001F600\r\n[Settings]\r\nUseHeuristics=0\r\nDelete=1\r\nIgnore=0\r\n"
               u"[Other]\r\nName=f\u00FCr\r\n")},
    {"UTF-16 big-endian with its mark; a last odd byte stays",
     Utf16File(u"[Settings]\r\nDelete=0\r\n", false) + "\x7F",
     {{"Settings", "Delete", true}, {"Settings", "Ignore", false}},
     {{"Settings", "Delete", "1", 1}},
     Utf16File(u"[Settings]\r\nDelete=1\r\nIgnore=0\r\n", false) + "\x7F"},
    {"a UTF-16 mark alone: the new section in UTF-16",
     Utf16File(u""),
     {{"Settings", "Delete", true}},
     {{"Settings", "Delete", "1", 1}},
     Utf16File(u"[Settings]\r\nDelete=1\r\n")},
    {"8-bit text without a mark is not transcoded, whatever its first byte",
     "\xFF; f\xFCr\r\n[Settings]\r\nDelete=0\r\nName=f\xFCr\r\n",
     {{"Settings", "Delete", true}},
     {{"Settings", "Name", "f\xFCr", std::nullopt}},
     "\xFF; f\xFCr\r\n[Settings]\r\nDelete=1\r\nName=f\xFCr\r\n"},
    {"integers and strings; a value cannot add lines",
     std::nullopt,
     {{"S", "n", -5}, {"S", "t", std::string("a\r\nb=c")}, {"S", "u", std::string("x\ny")}},
     {{"S", "n", "-5", -5}, {"S", "t", "a", std::nullopt}, {"S", "b", kNone, std::nullopt}},
     "[S]\r\nn=-5\r\nt=a\r\nu=x\r\n"},
};

// An empty fixture that lets TEST_P take IniCase values from the table.
class IniFileCase : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFileCase, ReadsAndWrites)
{
    const IniCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TempDrives drives("C");
    // The INI file's host path, used to seed the file and to read its raw bytes afterwards.
    const std::string host = drives.Host('C', "qwn.ini");
    // Only a present before seeds a file, byte for byte, so CR, LF and byte-order marks reach
    // TIniFile exactly as written in the table.
    if (c.before)
        WriteHostFile(host, *c.before);

    // The object gets the Windows-form name of the same file that TempDrives maps to the host path
    // above.
    TIniFile ini(drives.Windows('C', "qwn.ini"));
    for (const Write& w : c.writes) {
        // get_if picks the write method by the variant's held type. A string is then the only
        // remaining alternative, so the std::get below cannot throw.
        if (const bool* b = std::get_if<bool>(&w.value))
            ini.WriteBool(w.section, w.ident, *b);
        else if (const int* n = std::get_if<int>(&w.value))
            ini.WriteInteger(w.section, w.ident, *n);
        else
            ini.WriteString(w.section, w.ident, std::get<std::string>(w.value));
    }
    for (const Read& r : c.reads) {
        SCOPED_TRACE("[" + r.section + "] " + r.ident);
        // A missing key must yield kNone exactly, while a present but empty value (key H) yields
        // empty text.
        EXPECT_EQ(ini.ReadString(r.section, r.ident, kNone), r.text);
        // 77 marks "not a whole number": "12abc" or an empty value leave the default, while
        // "$FFFFFFFF" gives -1.
        EXPECT_EQ(ini.ReadInteger(r.section, r.ident, 77), r.number.value_or(77));
        // ReadBool is checked with both defaults. For a whole number, any nonzero value is true,
        // so -1 gives true. For text such as "true" or "no", each call must return its own
        // default, so neither word counts as a boolean.
        EXPECT_EQ(ini.ReadBool(r.section, r.ident, true), r.number ? *r.number != 0 : true);
        EXPECT_EQ(ini.ReadBool(r.section, r.ident, false), r.number ? *r.number != 0 : false);
    }
    // This check comes after the reads, so a read on a missing file must not have created it.
    EXPECT_EQ(ReadHostFile(host), c.after);
    // Exactly one entry, so no temporary or backup file may remain beside the INI file after a
    // write.
    const std::vector<std::string> expectedNames =
        c.after ? std::vector<std::string>{"qwn.ini"} : std::vector<std::string>{};
    EXPECT_EQ(FolderNames(drives.Host('C')), expectedNames);
}

// gtest test names may contain only letters, digits and underscores, so the cases are named Case0,
// Case1 and so on. The sentence appears through PrintTo and the trace.
INSTANTIATE_TEST_SUITE_P(Table, IniFileCase, ::testing::ValuesIn(kIniCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(IniFile, MakingTheObjectTouchesNoFile)
{
    TempDrives drives("C");
    TIniFile ini(drives.Windows('C', "qwn.ini"));
    // FileName returns the path as given, in Windows form.
    EXPECT_EQ(ini.FileName(), drives.Windows('C', "qwn.ini"));
    // Constructing the object alone, with nothing read or written, leaves the folder empty.
    EXPECT_TRUE(FolderNames(drives.Host('C')).empty());
}

TEST(IniFile, ReplacingKeepsTheFileModeAndALinkToIt)
{
    TempDrives drives("C");
    // MakeFile returns the host path, used here for chmod and to read the target back.
    const std::string target = drives.MakeFile('C', "real.ini", "[Settings]\nDelete=0\n");
    // 0640 is set explicitly so the final mode check can tell whether the target's own mode was
    // kept.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A relative link target, resolved inside the same folder as the link.
    fs::create_symlink("real.ini", drives.Host('C', "qwn.ini"));

    // A temporary object: the write completes within this statement.
    TIniFile(drives.Windows('C', "qwn.ini")).WriteBool("Settings", "Delete", true);

    // The path must still be a link afterwards, and the new content must land in the target it
    // names.
    EXPECT_TRUE(fs::is_symlink(drives.Host('C', "qwn.ini")));
    EXPECT_EQ(ReadHostFile(target), "[Settings]\nDelete=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Rule: a write that cannot replace the file raises the file-write error naming the file,
// and the file (if any) and its folder are left exactly as they were.
struct RefusedCase {
    const char* name;
    // Prepares the drive; returns the Windows-form path handed to TIniFile.
    std::string (*prepare)(const TempDrives& drives);
};

// Seeded in the cases that have a file. The snapshot compares it byte for byte after the refused
// write.
const std::string kOldContent = "; kept\r\n[Settings]\r\nDelete=0\r\n";

// Captureless lambdas convert to the function pointer in RefusedCase. The write is refused through
// the file's mode, the folder's mode with and without an existing file, a missing folder, a folder
// named like the file, and an unmapped drive letter.
const RefusedCase kRefusedCases[] = {
    {"read-only file",
     [](const TempDrives& d) {
         const std::string host = d.MakeFile('C', "qwn.ini", kOldContent);
         ::chmod(host.c_str(), 0444);
         return d.Windows('C', "qwn.ini");
     }},
    {"read-only folder",
     [](const TempDrives& d) {
         d.MakeFile('C', "ro/qwn.ini", kOldContent);
         ::chmod(d.Host('C', "ro").c_str(), 0555);
         return d.Windows('C', "ro/qwn.ini");
     }},
    {"read-only folder, no file yet",
     [](const TempDrives& d) {
         d.MakeFolder('C', "ro");
         ::chmod(d.Host('C', "ro").c_str(), 0555);
         return d.Windows('C', "ro/qwn.ini");
     }},
    {"missing folder",
     [](const TempDrives& d) { return d.Windows('C', "none/qwn.ini"); }},
    {"a folder in the file's place",
     [](const TempDrives& d) {
         d.MakeFolder('C', "qwn.ini");
         return d.Windows('C', "qwn.ini");
     }},
    {"drive not mapped",
     [](const TempDrives&) { return std::string("Q:\\qwn.ini"); }},
};

// Records every entry under root with its path and, for regular files, its content. Sorting makes
// the result independent of iteration order. Two snapshots are therefore equal only if no entry
// was added or removed and no content changed. Modes are not compared.
std::vector<std::pair<std::string, std::optional<std::string>>> Snapshot(const std::string& root)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.emplace_back(entry.path().string(),
                             entry.is_regular_file() ? ReadHostFile(entry.path().string()) : std::nullopt);
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(IniFile, RefusedWriteNamesTheFileAndChangesNothing)
{
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.name);
        // A fresh drive per case, so one case's read-only folders do not affect the next.
        TempDrives drives("C");
        const std::string path = c.prepare(drives);
        // The snapshot is taken before the TIniFile exists, so anything done on construction is
        // covered too.
        const auto before = Snapshot(drives.Base());

        TIniFile ini(path);
        try {
            ini.WriteBool("Settings", "Delete", true);
            ADD_FAILURE() << "the write was not refused";
        } catch (const EIniFileException& e) {
            // The message names the path exactly as handed to TIniFile. Any other exception type
            // escapes the catch and fails the test.
            EXPECT_EQ(e.Message(), "Unable to write to " + path);
        }
        // Equal snapshots also rule out a temporary file left behind in the folder.
        EXPECT_EQ(Snapshot(drives.Base()), before);
    }
}

} // namespace
