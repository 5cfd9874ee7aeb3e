// Message boxes answered as a person would: the warning box with Yes and No, the plain box with
// the application title, and boxes asked for from another thread.

#include "platform/vcl/Dialogs.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Threads.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Every test gets the same application title, because the plain box is expected to show it as its
// caption.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartGui();
        Application->SetTitle("QWN DOXU");
    }
    // The title is cleared again so that tests in other suites do not inherit it.
    void TearDown() override { Application->SetTitle(""); }
};

TEST_F(DialogsTest, WarningBoxAnswersWithTheButtonThatClosedIt)
{
    struct Case {
        QMessageBox::StandardButton click;
        TModalResult expected;
    };
    for (const Case& c : {Case{QMessageBox::Yes, mrYes}, Case{QMessageBox::No, mrNo}}) {
        SCOPED_TRACE(c.expected);
        // The next box to open is answered with c.click, and its text, title and icon are recorded
        // in box for the checks that follow.
        auto box = AnswerNextBox(c.click);
        // The trailing 0 is the help context argument. The value MessageDlg returns must be the
        // result of the button that was clicked, not the box's default.
        EXPECT_EQ(MessageDlg("Stop Scanning?", mtWarning, {mbYes, mbNo}, 0), c.expected);
        ASSERT_TRUE(box->Answered);
        EXPECT_EQ(box->Text, "Stop Scanning?");
        EXPECT_EQ(box->Title, "Warning");
        EXPECT_EQ(box->Icon, QMessageBox::Warning);
    }
}

TEST_F(DialogsTest, WarningBoxClosedWithoutAButtonAnswersNo)
{
    // Escape, or the title bar's close button.
    auto* timer = new QTimer(QCoreApplication::instance());
    // The timer polls every 10 ms until a modal message box exists. It then stops, schedules its
    // own deletion and closes the box without choosing a button.
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            box->close();
        }
    });
    timer->start(10);
    EXPECT_EQ(MessageDlg("You are about to exit QWN and stop the DOXU. Are you sure?", mtWarning, {mbYes, mbNo}),
              mrNo);
}

TEST_F(DialogsTest, PlainBoxCarriesTheApplicationTitleAndOk)
{
    auto box = AnswerNextBox("OK");
    ShowMessage("QWN DOXU Module. Version 1.00");
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "QWN DOXU");
    EXPECT_EQ(box->Text, "QWN DOXU Module. Version 1.00");

    box = AnswerNextBox(QMessageBox::Yes);
    // A Yes click must come back as IDYES through the Windows-style call. The caption argument
    // replaces the application title, and the MB_ICONWARNING flag gives the warning icon.
    EXPECT_EQ(Application->MessageBox("Sure?", "Caption", MB_YESNO | MB_ICONWARNING), IDYES);
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Caption");
    EXPECT_EQ(box->Icon, QMessageBox::Warning);
}

TEST_F(DialogsTest, BoxAskedForFromAnotherThreadOpensOnTheGuiThread)
{
    std::atomic<int> answer{-1};
    auto box = AnswerNextBox(QMessageBox::Yes);
    // answer is atomic because the worker writes it while the test thread polls it. It starts at
    // -1, a value no dialog result here takes.
    std::thread worker([&] { answer = MessageDlg("From a thread", mtConfirmation, {mbYes, mbNo}); });
    ASSERT_TRUE(WaitUntil([&] { return answer != -1; }));
    // The worker is joined only after its answer is seen, so the box has already been answered and
    // closed by then.
    worker.join();
    EXPECT_EQ(answer, mrYes);
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Confirm");
}

} // namespace
