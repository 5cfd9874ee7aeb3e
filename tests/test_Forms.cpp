// Forms and the application object under Qt's offscreen platform: the show and close rules,
// the main form's close ending the message loop, failures going to the error box, and the
// message loop woken by work handed over from other threads.

#include "platform/vcl/Forms.h"

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "platform/win/Win.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A form that records its show and close handling and fails on request.
class TSampleForm : public TForm {
public:
    explicit TSampleForm(TComponent* owner = nullptr) : TForm(owner)
    {
        SetCaption("Sample");
        SetClientWidth(232);
        SetClientHeight(185);
        OnShow = [this](TObject*) { FormShow(); };
        OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
        CheckBox1.SetCaption("Enable heuristics");
        CheckBox1.SetBounds(8, 16, 113, 17);
        CheckBox1.SetChecked(true);
        GroupBox1.SetCaption(" When infected file are found: ");
        GroupBox1.SetBounds(8, 40, 217, 97);
        RadioButton1.SetCaption("Delete them");
        RadioButton1.SetBounds(16, 32, 113, 17);
        RadioButton3.SetCaption("Ignore them");
        RadioButton3.SetBounds(16, 56, 113, 17);
        RadioButton3.SetChecked(true);
        Button1.SetCaption("OK");
        Button1.SetBounds(80, 152, 75, 25);
        Button1.OnClick = [this](TObject*) { Close(); };
    }

    TCheckBox CheckBox1{*this};
    TGroupBox GroupBox1{*this};
    TRadioButton RadioButton1{GroupBox1};
    TRadioButton RadioButton3{GroupBox1};
    TButton Button1{*this};

    int shows = 0;
    int showsCompleted = 0;
    int closes = 0;
    bool failShow = false;
    int failCloses = 0; // the next this many closes fail
    TCloseAction actionSeen = caNone;
    TCloseAction actionToSet = caHide;
    bool visibleDuringShow = false;
    bool windowShownDuringShow = false;

private:
    void FormShow()
    {
        ++shows;
        visibleDuringShow = Visible();
        windowShownDuringShow = Widget()->isVisible();
        if (failShow)
            throw EFOpenError("Cannot open file \"C:\\heuristics.db\"");
        ++showsCompleted;
    }

    void FormClose(TCloseAction& action)
    {
        ++closes;
        actionSeen = action;
        if (failCloses > 0) {
            --failCloses;
            throw EIniFileException("Unable to write to C:\\qwn.ini");
        }
        action = actionToSet;
    }
};

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartGui();
        Application->SetTitle("Test Title");
    }
    void TearDown() override
    {
        Application->DestroyForms();
        Application->SetTitle("");
    }

    // Clicks the window's title-bar close button, as the window system reports it.
    static void CloseByTitleBar(TForm& form) { form.Widget()->close(); }

    // Application->Run(), ended by force (as a failure) should the code under test never end it.
    static void RunWithDeadline(std::chrono::milliseconds limit = 10s)
    {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            ADD_FAILURE() << "the message loop did not end";
            Application->Terminate();
        });
        deadline.start(limit);
        Application->Run();
    }

    // Form references live as long as the application's forms, as the programs' globals do.
    TSampleForm* main = nullptr;
    TSampleForm* other = nullptr;
};

// ---- Show ---------------------------------------------------------------------------------

TEST_F(FormsTest, ShowRunsOnShowOnlyOnTheHiddenToVisibleStep)
{
    TSampleForm form;
    EXPECT_FALSE(form.Visible());
    form.Show();
    EXPECT_EQ(form.shows, 1);
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Widget()->isVisible());
    // OnShow sees the form visible, before its window is on screen.
    EXPECT_TRUE(form.visibleDuringShow);
    EXPECT_FALSE(form.windowShownDuringShow);

    form.Show();
    form.SetVisible(true);
    EXPECT_EQ(form.shows, 1);

    form.Hide();
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(form.Widget()->isVisible());
    form.Show();
    EXPECT_EQ(form.shows, 2);
}

TEST_F(FormsTest, ShowingAVisibleFormBringsItToTheFront)
{
    TSampleForm first;
    TSampleForm second;
    first.Show();
    second.Show();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == second.Widget(); }));
    first.Show();
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == first.Widget(); }));
    EXPECT_EQ(first.shows, 1);
}

TEST_F(FormsTest, FailureInsideOnShowGoesToTheErrorBoxAndTheShowGoesOn)
{
    TSampleForm form;
    form.failShow = true;
    auto box = AnswerNextBox(QMessageBox::Ok);
    form.Show();
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Test Title");
    EXPECT_EQ(box->Text, "Cannot open file \"C:\\heuristics.db\"");
    EXPECT_EQ(box->Icon, QMessageBox::Critical);
    EXPECT_EQ(form.showsCompleted, 0); // the rest of the handling is skipped
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Widget()->isVisible());
    SaveScreenshot(form, "forms-after-failed-show");
}

// ---- Close --------------------------------------------------------------------------------

TEST_F(FormsTest, CloseOfASecondaryFormRunsOnCloseWithCaHideAndHidesIt)
{
    TSampleForm form;
    form.Show();
    form.Close();
    EXPECT_EQ(form.closes, 1);
    EXPECT_EQ(form.actionSeen, caHide);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(form.Widget()->isVisible());
    // Hidden, not gone: it shows again with its show handling.
    form.Show();
    EXPECT_EQ(form.shows, 2);
}

TEST_F(FormsTest, CloseActionDecidesWhatHappens)
{
    struct Case {
        TCloseAction action;
        bool visible;
        bool minimized;
    };
    for (const Case& c : {Case{caNone, true, false}, Case{caHide, false, false}, Case{caFree, false, false},
                          Case{caMinimize, true, true}}) {
        SCOPED_TRACE(c.action);
        TSampleForm form;
        form.actionToSet = c.action;
        form.Show();
        form.Close();
        EXPECT_EQ(form.Visible(), c.visible);
        EXPECT_EQ(form.Widget()->isMinimized(), c.minimized);
    }
}

TEST_F(FormsTest, TitleBarCloseTakesTheRoadOfClose)
{
    TSampleForm form;
    form.Show();
    CloseByTitleBar(form);
    EXPECT_EQ(form.closes, 1);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(form.Widget()->isVisible());

    form.actionToSet = caNone;
    form.Show();
    CloseByTitleBar(form);
    EXPECT_EQ(form.closes, 2);
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Widget()->isVisible());
}

TEST_F(FormsTest, FailureInsideOnCloseLeavesTheWindowOpen)
{
    TSampleForm form;
    form.Show();

    // From code, the failure passes to the caller.
    form.failCloses = 1;
    EXPECT_THROW(form.Close(), EIniFileException);
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Widget()->isVisible());

    // From the title bar (or a button's click), it goes to the error box.
    form.failCloses = 1;
    auto box = AnswerNextBox(QMessageBox::Ok);
    CloseByTitleBar(form);
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Text, "Unable to write to C:\\qwn.ini");
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(form.Widget()->isVisible());

    form.failCloses = 1;
    box = AnswerNextBox(QMessageBox::Ok);
    static_cast<QAbstractButton*>(form.Button1.Widget())->click();
    ASSERT_TRUE(box->Answered);
    EXPECT_TRUE(form.Visible());

    // Closing again tries again.
    CloseByTitleBar(form);
    EXPECT_EQ(form.closes, 4);
    EXPECT_FALSE(form.Visible());
}

// ---- Application and main form ------------------------------------------------------------

TEST_F(FormsTest, FirstCreatedFormIsTheMainForm)
{
    Application->CreateForm(main);
    Application->CreateForm(other);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Application->MainForm(), main);
    EXPECT_EQ(main->Owner(), Application);
    EXPECT_FALSE(main->Visible());
    EXPECT_FALSE(other->Visible());
    Application->DestroyForms();
    EXPECT_EQ(main, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(FormsTest, RunShowsTheMainFormAndItsCloseEndsTheApplication)
{
    Application->CreateForm(main);
    Application->CreateForm(other);
    // The first close is refused by its handler, the second one ends the loop.
    main->actionToSet = caNone;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(main->Visible());
        EXPECT_EQ(main->shows, 1);
        CloseByTitleBar(*main);
        EXPECT_FALSE(Application->Terminated());
        main->actionToSet = caHide;
        QTimer::singleShot(0, [&] { CloseByTitleBar(*main); });
    });
    RunWithDeadline();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(main->closes, 2);
    EXPECT_EQ(main->shows, 1);
    EXPECT_EQ(other->shows, 0);
}

TEST_F(FormsTest, FailingCloseOfTheMainFormKeepsTheApplicationRunning)
{
    Application->CreateForm(main);
    main->failCloses = 1;
    std::shared_ptr<const AnsweredBox> box;
    QTimer::singleShot(0, [&] {
        box = AnswerNextBox(QMessageBox::Ok);
        CloseByTitleBar(*main); // fails: error box, window stays open
        EXPECT_TRUE(main->Visible());
        EXPECT_FALSE(Application->Terminated());
        QTimer::singleShot(0, [&] { CloseByTitleBar(*main); });
    });
    RunWithDeadline();
    ASSERT_TRUE(box && box->Answered);
    EXPECT_EQ(box->Text, "Unable to write to C:\\qwn.ini");
    EXPECT_EQ(main->closes, 2);
}

TEST_F(FormsTest, TerminateEndsTheLoopOnceTheRunningHandlerReturns)
{
    Application->CreateForm(main);
    bool handlerFinished = false;
    QTimer::singleShot(0, [&] {
        Application->Terminate();
        // The handler goes on, handling messages, until it returns.
        for (int i = 0; i < 10; ++i)
            Application->ProcessMessages();
        handlerFinished = true;
    });
    RunWithDeadline();
    EXPECT_TRUE(handlerFinished);
}

TEST_F(FormsTest, FailureEscapingAHandlerInTheMessageLoopGoesToTheErrorBox)
{
    TSampleForm form;
    form.Button1.OnClick = [](TObject*) { throw EOSError("The system cannot find the file specified", 2); };
    form.Show();
    auto box = AnswerNextBox(QMessageBox::Ok);
    static_cast<QAbstractButton*>(form.Button1.Widget())->click();
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Test Title");
    EXPECT_EQ(box->Text, "The system cannot find the file specified");
}

TEST_F(FormsTest, HandedOverWorkWakesTheMessageLoop)
{
    // Nothing in the loop handles messages by hand: the hand-over itself must wake it.
    Application->CreateForm(main);
    bool requestOnGuiThread = false;
    std::vector<int> order;
    std::thread worker;
    main->OnShow = [&](TObject*) {
        worker = std::thread([&] {
            TThread::Synchronize([&] { requestOnGuiThread = IsGuiThread(); });
            TThread::Queue([&] { order.push_back(1); });
            TThread::Queue([&] {
                order.push_back(2);
                main->Close();
            });
        });
    };
    RunWithDeadline();
    // Should the loop have been ended by force, the worker still waits in its request.
    Application->ProcessMessages();
    worker.join();
    EXPECT_TRUE(requestOnGuiThread);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(FormsTest, ModalBoxServesHandedOverWorkWhileOpen)
{
    std::atomic<bool> returned{false};
    bool queuedRan = false;
    // Answers the box once the handed-over work has been carried out inside it (or, failing
    // that, after a while).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || ((!returned || !queuedRan) && std::chrono::steady_clock::now() < deadline))
            return;
        answerer.stop();
        box->button(QMessageBox::Ok)->click();
    });
    answerer.start(10);
    std::thread worker([&] {
        TThread::Synchronize([] {});
        TThread::Queue([&] { queuedRan = true; });
        returned = true;
    });
    Application->MessageBox("waiting", "Test", MB_OK);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(queuedRan);
    Application->ProcessMessages(); // lets a worker still waiting go
    worker.join();
}

TEST_F(FormsTest, ExeNameIsTheRunningProgramInWindowsForm)
{
    char host[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", host, sizeof host - 1), 0);
    EXPECT_EQ(Application->ExeName(), win::WindowsPath(host));
    // Without a title of its own the application is named after its program.
    Application->SetTitle("");
    EXPECT_EQ(Application->Title(), "test_Forms");
}

// ---- Window look --------------------------------------------------------------------------

TEST_F(FormsTest, BorderStyleAndIconsSetTheWindowsFrame)
{
    TSampleForm form;
    form.SetBorderStyle(bsSingle);
    form.SetBorderIcons({biSystemMenu, biMinimize});
    form.SetClientWidth(472);
    form.SetClientHeight(362);
    form.Show();
    QWidget* window = form.Widget();
    EXPECT_EQ(window->size(), QSize(472, 362));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // no resizing
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sample"));

    form.SetBorderStyle(bsDialog);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form.Visible());
    EXPECT_TRUE(window->isVisible());

    form.SetBorderStyle(bsSizeable);
    EXPECT_NE(window->minimumSize(), window->maximumSize());
}

TEST_F(FormsTest, PositionPlacesTheFormWhenFirstShown)
{
    TSampleForm designed;
    designed.SetLeft(483);
    designed.SetTop(379);
    designed.Show();
    EXPECT_EQ(designed.Left(), 483);
    EXPECT_EQ(designed.Top(), 379);

    TSampleForm centred;
    centred.SetPosition(poScreenCenter);
    centred.Show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = centred.Widget()->frameGeometry();
    // Centred by the size known before the window system adds its frame.
    const int slack = (frame.height() - centred.ClientHeight()) / 2 + 1;
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), slack);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), slack);
}

TEST_F(FormsTest, AlignedControlsFillTheirEdgesAndFollowTheFormsSize)
{
    TForm form;
    form.SetClientWidth(400);
    form.SetClientHeight(300);
    TCoolBar top(form);
    top.SetHeight(30);
    TStatusBar bottom(form);
    TListView rest(form);
    rest.SetAlign(alClient);
    form.Show();
    EXPECT_EQ(top.Widget()->geometry(), QRect(0, 0, 400, 30));
    EXPECT_EQ(bottom.Widget()->geometry(), QRect(0, 281, 400, 19));
    EXPECT_EQ(rest.Widget()->geometry(), QRect(0, 30, 400, 251));

    form.SetClientWidth(600);
    form.SetClientHeight(500);
    EXPECT_EQ(top.Widget()->geometry(), QRect(0, 0, 600, 30));
    EXPECT_EQ(bottom.Widget()->geometry(), QRect(0, 481, 600, 19));
    EXPECT_EQ(rest.Widget()->geometry(), QRect(0, 30, 600, 451));

    // A hidden aligned control gives its room to the others.
    bottom.SetVisible(false);
    EXPECT_EQ(rest.Widget()->geometry(), QRect(0, 30, 600, 470));
}

TEST_F(FormsTest, ScreenshotOfAFormIsSavedAsPng)
{
    TSampleForm form;
    form.SetBorderStyle(bsSingle);
    form.Font().SetName("Tahoma");
    form.Show();
    const std::string path = SaveScreenshot(form, "forms-sample");
    ASSERT_FALSE(path.empty());
    QImage picture(QString::fromStdString(path));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(232, 185));
    // Something was drawn: the picture is not a single colour.
    const QRgb corner = picture.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < picture.height() && !varied; ++y)
        for (int x = 0; x < picture.width() && !varied; ++x)
            varied = picture.pixel(x, y) != corner;
    EXPECT_TRUE(varied);
}

TEST_F(FormsTest, HandlingMessagesWithNothingPendingStaysCheap)
{
    // The walk and the heuristic reader handle messages after every file and 1024-byte block.
    constexpr int kCalls = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
        Application->ProcessMessages();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto perCall = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / kCalls;
    RecordProperty("ProcessMessagesNs", static_cast<int>(perCall));
    EXPECT_LT(elapsed, 10s) << perCall << " ns per call";
}

} // namespace
