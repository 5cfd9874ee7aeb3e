// The scan driver, run as a program: over a demo folder of its own, made with the sample data
// files by the sample maker, it prints the hit list and the totals that they give; a copy of
// it takes the settings and data files of its own folder; each kind of target; wrong command
// lines.

#include "platform/win/Win.h"
#include "scanner/DataFiles.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/HostFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::vector<std::string> lines; // standard output
    std::string errors;
};

class ScanDriver : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qwn-scan-driver-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        program_ = base_ / "program";
        demo_ = program_ / "demo";
        fs::create_directories(program_);
        fs::copy_file(fs::path(QWN_BIN_DIR) / "scan-driver", program_ / "scan-driver");
        // Fresh sample data files and demo folder: the program folder's own demo may have lost
        // its detected files to an earlier scan in the delete mode.
        const std::string make = "'" + std::string(QWN_SAMPLE_MAKER) + "' '" + program_.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(base_, error);
    }

    // Runs the copy of the driver with the arguments (already quoted for the shell), with
    // extra environment settings in front.
    Outcome Run(const std::string& arguments, const std::string& environment = "") const
    {
        const fs::path out = base_ / "out.txt", err = base_ / "err.txt";
        const std::string command = environment + " '" + (program_ / "scan-driver").string() + "' " + arguments +
                                    " >'" + out.string() + "' 2>'" + err.string() + "'";
        Outcome outcome;
        const int raw = std::system(command.c_str());
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::istringstream text(ReadHostFile(out.string()).value_or(""));
        for (std::string line; std::getline(text, line);)
            outcome.lines.push_back(line);
        outcome.errors = ReadHostFile(err.string()).value_or("");
        return outcome;
    }

    std::string Demo(const std::string& relative = "") const
    {
        return relative.empty() ? demo_.string() : (demo_ / relative).string();
    }
    // A demo file's path as the scan lists it.
    std::string Listed(const std::string& relative) const { return win::WindowsPath(Demo(relative)); }

    fs::path base_, program_, demo_;
};

// A path as a row shows it: its backslashes doubled (it holds no control character).
std::string Shown(const std::string& path)
{
    std::string shown;
    for (const char c : path)
        shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return shown;
}

std::string Hit(const std::string& path, const std::string& action = "Deleted.")
{
    return Shown(path) + "\tInfected!\t" + action;
}

// The last three lines are the totals; the lines before them the rows, sorted here.
std::vector<std::string> SortedRows(const Outcome& outcome)
{
    std::vector<std::string> rows(outcome.lines.begin(), outcome.lines.end() - std::min<std::size_t>(3, outcome.lines.size()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> TotalsOf(const Outcome& outcome)
{
    if (outcome.lines.size() < 3)
        return {};
    return std::vector<std::string>(outcome.lines.end() - 3, outcome.lines.end());
}

TEST_F(ScanDriver, DemoFolderGivesTheExpectedTotals)
{
    const Outcome outcome = Run("--folder '" + Demo() + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(TotalsOf(outcome), (std::vector<std::string>{"Files scanned: 7", "Infected: 3", "Removed: 3"}));
    std::vector<std::string> expected{Hit(Listed("eicar.com")), Hit(Listed("scripts/dropper.vbs")),
                                      Hit(Listed("archive/packed.bin"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedRows(outcome), expected);
    for (const char* gone : {"eicar.com", "scripts/dropper.vbs", "archive/packed.bin"})
        EXPECT_FALSE(fs::exists(Demo(gone))) << gone;
    for (const char* kept : {"about.txt", "notes/letter.txt", "data/sample.bin", "empty.txt"})
        EXPECT_TRUE(fs::exists(Demo(kept))) << kept;
    // The close saved the settings as the program does.
    EXPECT_TRUE(fs::exists(program_ / SettingsFile));
}

// The settings and data files beside the copy are the ones used.
TEST_F(ScanDriver, UsesTheFilesOfItsOwnFolder)
{
    WriteHostFile((program_ / SettingsFile).string(), "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n");
    Outcome outcome = Run("--folder '" + Demo() + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"Files scanned: 7", "Infected: 3", "Removed: 0"}));
    EXPECT_TRUE(fs::exists(Demo("eicar.com")));

    WriteDigestDatabase(program_.string(), {DigestTextOf(*ReadHostFile(Demo("about.txt")))});
    WriteWindowDatabase(program_.string(), {});
    WriteHeuristicsDatabase(program_.string(), {"found nowhere"});
    outcome = Run("--folder '" + Demo() + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"Files scanned: 7", "Infected: 1", "Removed: 0"}));
}

TEST_F(ScanDriver, EachKindOfTarget)
{
    // A Windows-form path, a file and its same-named files below.
    fs::copy_file(Demo("eicar.com"), Demo("notes/eicar.com"));
    Outcome outcome = Run("--file '" + Listed("eicar.com") + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(SortedRows(outcome), (std::vector<std::string>{Hit(Listed("eicar.com")), Hit(Listed("notes/eicar.com"))}));
    EXPECT_EQ(TotalsOf(outcome), (std::vector<std::string>{"Files scanned: 2", "Infected: 2", "Removed: 2"}));

    // Every drive: the demo folder is the only one.
    outcome = Run("--drives", "QWN_DRIVES='e=" + Demo() + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(SortedRows(outcome),
              (std::vector<std::string>{Hit("E:\\archive\\packed.bin"), Hit("E:\\scripts\\dropper.vbs")}));
    EXPECT_EQ(TotalsOf(outcome), (std::vector<std::string>{"Files scanned: 6", "Infected: 2", "Removed: 2"}));
}

// A target folder whose name holds a byte that is not UTF-8 is the one scanned and cleaned,
// not its twin whose name holds U+FFFD, the character a text decoding would make of that byte;
// and so is a file in it.
TEST_F(ScanDriver, ATargetNamedWithBytesThatAreNoTextIsTheOneScanned)
{
    const std::string sample = ReadHostFile(Demo("eicar.com")).value();
    const fs::path named = base_ / "dir\x80", twin = base_ / "dir\xEF\xBF\xBD";
    for (const char* option : {"--folder", "--file"}) {
        SCOPED_TRACE(option);
        for (const fs::path& folder : {named, twin}) {
            fs::create_directories(folder);
            WriteHostFile((folder / "x.com").string(), sample);
        }
        const fs::path target = std::string(option) == "--folder" ? named : named / "x.com";
        const Outcome outcome = Run(std::string(option) + " '" + target.string() + "'");
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(SortedRows(outcome), (std::vector<std::string>{Hit(win::WindowsPath((named / "x.com").string()))}));
        EXPECT_FALSE(fs::exists(named / "x.com"));
        EXPECT_TRUE(fs::exists(twin / "x.com"));
    }
}

// A hit whose name holds control characters is one line, its name readable back from it.
TEST_F(ScanDriver, ARowIsOneLineWhateverTheNameHolds)
{
    const std::string sample = ReadHostFile(Demo("eicar.com")).value();
    WriteHostFile(Demo("notes/tab\there\nnew\rline\x1B.com"), sample);
    const Outcome outcome = Run("--folder '" + Demo("notes") + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.lines.size(), 4u);
    const std::string shown = Shown(Listed("notes")) + "\\\\tab\\there\\nnew\\rline\\x1B.com";
    EXPECT_EQ(SortedRows(outcome), (std::vector<std::string>{shown + "\tInfected!\tDeleted."}));
}

// Besides LF and CR, the characters that line readers take for line ends are escaped byte for
// byte, in UTF-8 and as a lone byte 0x85; the same bytes inside other characters are not.
TEST_F(ScanDriver, ARowEscapesEveryOtherLineEndToo)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"nel\xC2\x85.com", "nel\\xC2\\x85.com"},             // U+0085
        {"ls\xE2\x80\xA8.com", "ls\\xE2\\x80\\xA8.com"},       // U+2028
        {"ps\xE2\x80\xA9.com", "ps\\xE2\\x80\\xA9.com"},       // U+2029
        {"lone\x85.com", "lone\\x85.com"},                    // no UTF-8: NEL in Latin-1
        {"after\xF0\x85.com", "after\xF0\\x85.com"},          // 0x85 cannot follow that lead byte
        {"cut\xE2\x80\x85", "cut\xE2\x80\x85"},               // U+2005 at the end: no line end
        {"\xC3\x85ngstr\xC3\xB6m.com", "\xC3\x85ngstr\xC3\xB6m.com"}, // U+00C5 holds the byte 0x85
        {"half\xE2\x80.com", "half\xE2\x80.com"},             // a character cut short
        {"\xE2\x80\xA8\xC2\x85\x85", "\\xE2\\x80\\xA8\\xC2\\x85\\x85"},
    };
    const std::string sample = ReadHostFile(Demo("eicar.com")).value();
    const fs::path folder = base_ / "lines";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        WriteHostFile((folder / c.name).string(), sample);
        // The listed name is the name's own bytes.
        ASSERT_EQ(win::WindowsPath((folder / c.name).string()), win::WindowsPath(folder.string()) + "\\" + c.name);
    }
    const Outcome outcome = Run("--folder '" + folder.string() + "'");
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    // One line a hit, whichever bytes end a line.
    ASSERT_EQ(outcome.lines.size(), std::size(cases) + 3);
    const std::vector<std::string> rows = SortedRows(outcome);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string row = Shown(win::WindowsPath(folder.string())) + "\\\\" + c.shown + "\tInfected!\tDeleted.";
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), row) != rows.end());
    }
}

TEST_F(ScanDriver, WrongCommandLines)
{
    const struct {
        const char* arguments;
        const char* said;
    } cases[] = {
        {"", "usage"},
        {"--folder", "usage"},
        {"--disk x", "usage"},
        {"--file a b", "usage"},
        {"--folder ''", "--folder needs a path"},
        {"--file ''", "--file needs a path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.errors.find(c.said), std::string::npos) << outcome.errors;
        EXPECT_TRUE(outcome.lines.empty());
    }
    const Outcome outcome = Run("--folder '" + (base_ / "no-such-folder").string() + "'");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_NE(outcome.errors.find("there is no folder"), std::string::npos) << outcome.errors;

    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_NE(help.lines[0].find("usage"), std::string::npos);
}

} // namespace
