// The program as a whole: start-up and message loop until the main window closes, and the
// scanning window's stop button and close during and after a walk.

#include "tests/support/QwnProgramFixture.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace qwntest;
using QwnEndToEnd = QwnProgramTest;

// Runs the message loop as the program does, with script run from a timer once the loop runs
// (a timer, so that a scan inside it is served as a user's click is). A loop still running
// after the limit is ended, and the test fails.
void RunProgram(const std::function<void()>& script)
{
    bool hung = false;
    QTimer::singleShot(0, qApp, script);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&hung] {
        hung = true;
        Application->Terminate();
    });
    guard.start(60000);
    Application->Run();
    EXPECT_FALSE(hung) << "the program did not end";
}

TEST_F(QwnEndToEnd, ProgramRunsUntilTheMainWindowCloses)
{
    const std::string settings = "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n";
    WriteHostFile(InFolder(SettingsFile), settings);
    ASSERT_EQ(::chmod(InFolder(SettingsFile).c_str(), 0444), 0);
    bool ranScript = false;
    RunProgram([&] {
        ranScript = true;
        EXPECT_EQ(Application->Title(), "Quillon");
        EXPECT_EQ(Application->MainForm(), Form1);
        EXPECT_TRUE(Form1->Visible());
        for (TForm* form : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form3), static_cast<TForm*>(Form4),
                            static_cast<TForm*>(Form5)})
            EXPECT_FALSE(form->Visible()) << form->Caption();
        EXPECT_FALSE(Form4->CheckBox1.Checked()) << "the first show loaded the settings file";
        EXPECT_TRUE(Form4->RadioButton3.Checked());

        // Read-only: the close fails, naming the file, and the loop goes on.
        const auto box = AnswerNextBox(QMessageBox::Ok);
        CloseByTitleBar(*Form1);
        EXPECT_TRUE(box->Answered);
        EXPECT_NE(box->Text.find(DataFilePath(SettingsFile)), std::string::npos) << box->Text;
        EXPECT_TRUE(Form1->Visible());

        QTimer::singleShot(0, qApp, [this] {
            EXPECT_FALSE(Application->Terminated()) << "still running after the failed close";
            ASSERT_EQ(::chmod(InFolder(SettingsFile).c_str(), 0644), 0);
            Press(Form1->JvSpeedButton4);
            Press(Form4->RadioButton1);
            CloseByTitleBar(*Form1);
        });
    });
    EXPECT_TRUE(ranScript);
    EXPECT_EQ(ReadHostFile(InFolder(SettingsFile)),
              std::optional<std::string>("[Settings]\r\nUseHeuristics=0\r\nDelete=1\r\nIgnore=0\r\n"));
}

// A window lookup that outlasts the check it was started by, as when a scan is stopped in the
// middle of a file: the program's end waits for it and carries its hit out while the settings
// window that decides it still exists.
TEST_F(QwnEndToEnd, ProgramEndCarriesOutPendingWindowHits)
{
    WriteSlowWindowDatabase(Folder(), {WindowTextsOf(WindowKnown())[0]}, 512u << 20);
    drives_.MakeFile('C', "late/window.bin", WindowKnown());
    StartProgram();
    ASSERT_TRUE(Form4->RadioButton1.Checked()) << "no qwn.ini: Delete them";
    Form3->Show();
    Form3->ff.FileName = drives_.Windows('C', "late") + "\\*.*";
    Form3->ff.Start();
    ASSERT_TRUE(Form3->Worker(1).IsRunning()) << "the lookup should outlast the walk";

    EndProgram();
    EXPECT_FALSE(std::filesystem::exists(drives_.Host('C', "late/window.bin")));
}

TEST_F(QwnEndToEnd, DesignOfTheScanningWindow)
{
    StartProgram();
    EXPECT_EQ(Form3->Caption(), "Scanning...");
    EXPECT_EQ(Form3->BorderStyle(), bsSizeable);
    Form3->Show();
    EXPECT_EQ(Form3->SpeedButton1.Caption(), "");
    EXPECT_FALSE(Form3->SpeedButton1.Glyph().Empty());
    EXPECT_TRUE(Form3->SpeedButton1.Flat());
    EXPECT_TRUE(Form3->ListView1.RowSelect());
    // The list fills what the cool bar at the top and the status bar at the bottom leave.
    const int top = Form3->CoolBar1.Top() + Form3->CoolBar1.Height();
    EXPECT_EQ(Form3->CoolBar1.Top(), 0);
    EXPECT_EQ(Form3->ListView1.Top(), top);
    EXPECT_EQ(Form3->ListView1.Top() + Form3->ListView1.Height(), Form3->bb.Top());
    EXPECT_EQ(Form3->ListView1.Width(), Form3->ClientWidth());
    Form3->Widget()->resize(900, 500);
    EXPECT_EQ(Form3->ListView1.Width(), 900);
    EXPECT_EQ(Form3->bb.Top() + Form3->bb.Height(), 500);
}

// Runs action once, inside the walk, when the scanning window has checked `after` files.
class DuringTheWalk {
public:
    DuringTheWalk(int after, std::function<void()> action) : after_(after), action_(std::move(action))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!WalkRunning || Form3->ScannedCount < after_)
                return;
            timer_.stop();
            ran_ = true;
            scannedThen_ = Form3->ScannedCount;
            action_();
        });
        timer_.start();
    }
    bool Ran() const { return ran_; }
    int ScannedThen() const { return scannedThen_; }

private:
    int after_;
    std::function<void()> action_;
    QTimer timer_;
    bool ran_ = false;
    int scannedThen_ = -1;
};

class QwnEndToEndWalk : public QwnProgramTest {
protected:
    static constexpr int kFiles = 40;
    void SetUp() override
    {
        QwnProgramTest::SetUp();
        for (int i = 0; i < kFiles; ++i)
            drives_.MakeFile('C', "many/f" + std::to_string(i) + ".txt", Clean());
        StartProgram();
        // Each check takes a while, as on a slow disk, so that the walk outlasts several
        // passes of the event loop and a person's click can come in the middle of it.
        const TNotifyEvent check = Form3->ff.OnMatch;
        Form3->ff.OnMatch = [check](TObject* sender) {
            check(sender);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    }
};

TEST_F(QwnEndToEndWalk, StopAnsweredNoLetsTheWalkGoOn)
{
    std::shared_ptr<const AnsweredBox> box;
    bool scanningStillUp = false;
    DuringTheWalk during(3, [&] {
        box = AnswerNextBox(QMessageBox::No);
        Press(Form3->SpeedButton1);
        scanningStillUp = Form3->Visible() && !Form1->Visible();
    });
    ChooseFolder(drives_.Host('C', "many"));
    ASSERT_TRUE(during.Ran());
    ASSERT_TRUE(box && box->Answered);
    EXPECT_EQ(box->Text, "Stop Scanning?");
    EXPECT_EQ(box->Icon, QMessageBox::Warning);
    EXPECT_TRUE(scanningStillUp);
    EXPECT_EQ(Totals(), Totals(kFiles, 0, 0));
    EXPECT_TRUE(Form3->Visible());
    EXPECT_FALSE(Form1->Visible());
}

// Yes, or the scanning window's own close: the main window at once, the scanning window hidden,
// no file after the current one, then the results as after a full walk.
TEST_F(QwnEndToEndWalk, StopOrCloseEndsTheWalk)
{
    for (const bool byTitleBar : {false, true}) {
        SCOPED_TRACE(byTitleBar ? "closed by the title bar" : "stop button, Yes");
        if (Form5->Visible())
            Press(Form5->Button1);
        bool mainAtOnce = false, scanningHidden = false, resultsEarly = true;
        DuringTheWalk during(5, [&] {
            if (byTitleBar) {
                CloseByTitleBar(*Form3);
            } else {
                const auto box = AnswerNextBox(QMessageBox::Yes);
                Press(Form3->SpeedButton1);
                EXPECT_TRUE(box->Answered);
            }
            mainAtOnce = Form1->Visible();
            scanningHidden = !Form3->Visible();
            resultsEarly = Form5->Visible();
        });
        ChooseFolder(drives_.Host('C', "many"));
        ASSERT_TRUE(during.Ran());
        EXPECT_TRUE(mainAtOnce);
        EXPECT_TRUE(scanningHidden);
        EXPECT_FALSE(resultsEarly);
        ASSERT_TRUE(Form5->Visible());
        EXPECT_EQ(Totals(), Totals(during.ScannedThen(), 0, 0));
        EXPECT_LT(during.ScannedThen(), kFiles);
        EXPECT_TRUE(Form1->Visible());
        EXPECT_FALSE(Form3->Visible());
    }
}

// After the walk the question is still asked; Yes brings the main window back.
TEST_F(QwnEndToEndWalk, StopAfterTheWalkHasEnded)
{
    drives_.MakeFile('C', "many/known.com", DigestKnown());
    drives_.MakeFile('C', "many/sub/script.vbs", HeuristicKnown());
    drives_.MakeFile('C', "many/window.bin", WindowKnown());
    ChooseFolder(drives_.Host('C', "many"));
    ASSERT_TRUE(Form5->Visible());
    EXPECT_EQ(Totals(), Totals(kFiles + 3, 3, 3));
    SaveScreenshot(*Form3, "qwn-scanning-window");

    auto box = AnswerNextBox(QMessageBox::No);
    Press(Form3->SpeedButton1);
    EXPECT_TRUE(box->Answered);
    EXPECT_TRUE(Form3->Visible());
    EXPECT_FALSE(Form1->Visible());

    box = AnswerNextBox(QMessageBox::Yes);
    Press(Form3->SpeedButton1);
    EXPECT_TRUE(box->Answered);
    EXPECT_EQ(box->Text, "Stop Scanning?");
    EXPECT_FALSE(Form3->Visible());
    EXPECT_TRUE(Form1->Visible());
    EXPECT_EQ(Form3->ListView1.Items().Count(), 3) << "the list keeps its rows";
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
