// The results window: its design, labels filled from the counters at every presentation (also
// when it is still open from the run before), and its "Close".

#include "tests/support/QwnProgramFixture.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <string>

namespace {

using namespace qwntest;
using Unit5 = QwnProgramTest;

TEST_F(Unit5, DesignOfTheResultsWindow)
{
    EXPECT_EQ(Form5->Caption(), "Scan Results");
    EXPECT_EQ(Form5->BorderStyle(), bsSingle);
    EXPECT_FALSE(Form5->BorderIcons().Contains(biMaximize));
    EXPECT_EQ(Form5->GroupBox1.Caption(), "");
    EXPECT_EQ(Totals(), Totals(0, 0, 0)) << "the design texts";
    EXPECT_TRUE(Form5->Label1.Font().Style().Contains(fsBold));
    EXPECT_EQ(Form5->Label2.Font().Color(), clRed);
    EXPECT_EQ(Form5->Label3.Font().Color(), clGreen);
    EXPECT_EQ(Form5->Button1.Caption(), "Close");
}

TEST_F(Unit5, ShowFillsTheLabelsFromTheCounters)
{
    StartProgram();
    Form3->ScannedCount = 1234;
    Form3->InfectedCount = 56;
    Form3->RemovedCount = 7;
    Form5->Show();
    EXPECT_EQ(Totals(), Totals(1234, 56, 7));
    SaveScreenshot(*Form5, "qwn-results-window-sample");

    // Showing it again while it is open runs no show handling ...
    Form3->InfectedCount = 99;
    Form5->Show();
    EXPECT_EQ(Totals(), Totals(1234, 56, 7));
    // ... so a presentation fills the labels itself.
    Form5->ShowTotals();
    EXPECT_EQ(Totals(), Totals(1234, 99, 7));

    Press(Form5->Button1);
    EXPECT_FALSE(Form5->Visible());
}

// The results window left open by the last scan shows the next scan's totals and is the
// active window afterwards.
TEST_F(Unit5, OpenResultsComeToTheFrontWithNewTotals)
{
    StartProgram();
    drives_.MakeFile('C', "one/known.com", DigestKnown());
    drives_.MakeFile('C', "two/a.txt", Clean());
    drives_.MakeFile('C', "two/b.txt", Clean());

    ChooseFolder(drives_.Host('C', "one"));
    ASSERT_TRUE(Form5->Visible());
    EXPECT_EQ(Totals(), Totals(1, 1, 1));
    SaveScreenshot(*Form5, "qwn-results-window");
    CloseByTitleBar(*Form3);
    Form1->BringToFront();
    ASSERT_TRUE(Form5->Visible());

    ChooseFolder(drives_.Host('C', "two"));
    EXPECT_EQ(Totals(), Totals(2, 0, 0));
    EXPECT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form5->Widget(); }));
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
