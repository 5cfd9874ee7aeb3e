// The scanning window's show handling: the heuristic list loaded afresh, WindowDbPath and the
// counters set, a list that cannot be loaded reported in the error box.

#include "tests/support/ScanWindowFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using scantest::ScanWindowTest;

std::vector<std::string> ListOf(TForm3& form)
{
    std::vector<std::string> lines;
    for (int i = 0; i < form.Memo1.Lines().Count(); ++i)
        lines.push_back(form.Memo1.Lines()[i]);
    return lines;
}

void ShowAgain(TForm3& form)
{
    if (form.Visible())
        form.Hide();
    form.Show();
}

using Unit3Show = ScanWindowTest;

TEST_F(Unit3Show, TwoShowsGiveEachPatternOnce)
{
    WriteHeuristicsDatabase(Folder(), {"abc", "def"});
    ShowAgain(Form());
    EXPECT_EQ(ListOf(Form()), (std::vector<std::string>{"abc", "def"}));
    ShowAgain(Form());
    EXPECT_EQ(ListOf(Form()), (std::vector<std::string>{"abc", "def"}));
}

// The decoded list is split at CR LF only and ends at a NUL; later lines of the file are not
// part of it.
TEST_F(Unit3Show, ListRules)
{
    const struct {
        std::string name;
        std::string fileBytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"lone LF inside a pattern", HeuristicsFileBytes({"a\nb", "c"}), {"a\nb", "c"}},
        {"NUL ends the list", HeuristicsFileBytes({"abc", "d\0ef"s, "ghi"}), {"abc", "d"}},
        {"later lines ignored", HeuristicsFileBytes({"abc"}, "second line"), {"abc"}},
        {"lone CR inside a pattern", HeuristicsFileBytes({"x\ry"}), {"x\ry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteDataFile(Folder(), HeuristicsDatabase, c.fileBytes);
        ShowAgain(Form());
        EXPECT_EQ(ListOf(Form()), c.expected);
    }
}

// Missing, empty or NUL-first: the error box, an empty list, and the rest of the scan state
// set as usual.
TEST_F(Unit3Show, UnloadableListGoesToTheErrorBox)
{
    const struct {
        std::string name;
        bool write;
        std::string fileBytes;
        std::string boxNames;
    } cases[] = {
        {"missing", false, "", HeuristicsDatabase},
        {"empty", true, "", "index"},
        {"NUL first", true, "\0abc\r\n"s, "index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHeuristicsDatabase(Folder(), {"earlier"});
        ShowAgain(Form());
        ASSERT_EQ(ListOf(Form()).size(), 1u);
        std::filesystem::remove(Folder() + "/" + HeuristicsDatabase);
        if (c.write)
            WriteDataFile(Folder(), HeuristicsDatabase, c.fileBytes);
        Form().InfectedCount = 5;
        Form().ScannedCount = 6;
        Form().RemovedCount = 7;
        Form().WindowDbPath.clear();
        scantest::BoxAnswerer boxes;
        ShowAgain(Form());
        ASSERT_EQ(boxes.Texts().size(), 1u);
        EXPECT_NE(boxes.Texts()[0].find(c.boxNames), std::string::npos) << boxes.Texts()[0];
        EXPECT_TRUE(ListOf(Form()).empty());
        EXPECT_EQ(Form().WindowDbPath, DataFilePath(WindowDatabase));
        EXPECT_EQ(Form().InfectedCount, 0);
        EXPECT_EQ(Form().ScannedCount, 0);
        EXPECT_EQ(Form().RemovedCount, 0);
    }
}

TEST_F(Unit3Show, DesignOfTheHitListAndStatusBar)
{
    TForm3& form = Form();
    ASSERT_EQ(form.ListView1.Columns().Count(), 3);
    EXPECT_EQ(form.ListView1.Columns()[0].Caption(), "Location");
    EXPECT_EQ(form.ListView1.Columns()[1].Caption(), "Diagnostic");
    EXPECT_EQ(form.ListView1.Columns()[2].Caption(), "Action");
    ASSERT_EQ(form.bb.Panels().Count(), 5);
    const char* texts[] = {"IDLE", "Scanned: 0", "Infected: 0", "Removed: 0", "QWN v1.00"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(form.bb.Panels()[i].Text(), texts[i]);
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
