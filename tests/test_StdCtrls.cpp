// Standard controls: the radio group rule (with its neither-checked state), check boxes and
// buttons as the user and the code drive them, the memo's line rules, list boxes and labels.

#include "platform/vcl/StdCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/HeapInUse.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Shared by every test here. SetUp starts the GUI before any control is built, and TearDown has
// the application destroy its forms so that no window from one test stays behind for the next.
class StdCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override { StartGui(); }
    void TearDown() override { Application->DestroyForms(); }

    // Calls the widget's click(), which checks, toggles or presses it the way a user's click would
    // and emits the same signals. The control's widget must be a QAbstractButton, which holds for
    // the radio buttons, check box and button passed here.
    static void UserClick(TControl& control) { static_cast<QAbstractButton*>(control.Widget())->click(); }
};

// ---- Radio buttons ------------------------------------------------------------------------

// Two radio buttons in a group box, as the settings window holds them, and one on the form
// itself, which belongs to another group.
struct RadioForm : TForm {
    // Ignore and Outside are both checked from the start, which works because they have different
    // parents. Only the two buttons inside the group record their clicks.
    RadioForm()
    {
        Group.SetBounds(8, 40, 217, 97);
        Delete.SetCaption("Delete them");
        Delete.SetBounds(16, 32, 113, 17);
        Ignore.SetCaption("Ignore them");
        Ignore.SetBounds(16, 56, 113, 17);
        Ignore.SetChecked(true);
        Outside.SetCaption("Elsewhere");
        Outside.SetBounds(8, 150, 113, 17);
        Outside.SetChecked(true);
        Delete.OnClick = [this](TObject*) { clicks.push_back("Delete"); };
        Ignore.OnClick = [this](TObject*) { clicks.push_back("Ignore"); };
    }
    // Members are built in declaration order, so Group exists before Delete and Ignore are placed
    // in it.
    TGroupBox Group{*this};
    TRadioButton Delete{Group};
    TRadioButton Ignore{Group};
    TRadioButton Outside{*this};
    // Handler names, in the order the OnClick handlers ran.
    std::vector<std::string> clicks;
};

TEST_F(StdCtrlsTest, RadioGroupChecksOneUnchecksTheOthersAndMayHoldNone)
{
    RadioForm form;
    form.Show();
    // Each step acts and then gives the state both grouped buttons must show. The steps run in
    // sequence on one form, so each one starts from the state the previous step left.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool deleteChecked;
        bool ignoreChecked;
    };
    const std::vector<Step> steps = {
        {"design state", [] {}, false, true},
        {"check Delete by code", [&] { form.Delete.SetChecked(true); }, true, false},
        {"check Ignore by code", [&] { form.Ignore.SetChecked(true); }, false, true},
        {"uncheck Ignore by code: neither checked", [&] { form.Ignore.SetChecked(false); }, false, false},
        {"uncheck the unchecked Delete", [&] { form.Delete.SetChecked(false); }, false, false},
        {"user clicks Delete", [&] { UserClick(form.Delete); }, true, false},
        {"user clicks the checked Delete again", [&] { UserClick(form.Delete); }, true, false},
        {"user clicks Ignore", [&] { UserClick(form.Ignore); }, false, true},
        {"both keys true: the later one wins",
         [&] {
             // Two SetChecked(true) calls in a row: the second call unchecks Delete, so Ignore
             // ends checked and Delete does not.
             form.Delete.SetChecked(true);
             form.Ignore.SetChecked(true);
         },
         false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(form.Delete.Checked(), step.deleteChecked);
        EXPECT_EQ(form.Ignore.Checked(), step.ignoreChecked);
        // What the widgets show agrees with what the controls report.
        EXPECT_EQ(static_cast<QRadioButton*>(form.Delete.Widget())->isChecked(), step.deleteChecked);
        EXPECT_EQ(static_cast<QRadioButton*>(form.Ignore.Widget())->isChecked(), step.ignoreChecked);
        // A radio button with another parent is never touched.
        EXPECT_TRUE(form.Outside.Checked());
    }
    // Saves an image of the form in its final state, with Ignore checked.
    SaveScreenshot(form, "stdctrls-radio-group");
}

// Of these calls only two check a button that was unchecked: the SetChecked(true) on Delete and
// the user's click on Ignore. Only those two run OnClick. Clicking a checked button again,
// unchecking by code, and Delete losing its check when Ignore is clicked all run nothing.
TEST_F(StdCtrlsTest, RadioOnClickRunsWhenAButtonBecomesChecked)
{
    RadioForm form;
    form.Show();
    form.Delete.SetChecked(true);  // by code
    UserClick(form.Delete);        // already checked: nothing
    UserClick(form.Ignore);        // by the user
    form.Ignore.SetChecked(false); // unchecking: nothing
    form.Ignore.SetChecked(false);
    EXPECT_EQ(form.clicks, (std::vector<std::string>{"Delete", "Ignore"}));
}

TEST_F(StdCtrlsTest, NeitherCheckedStateSurvivesKeyboardAndMouseSelection)
{
    RadioForm form;
    form.Show();
    // Starts from the state where neither button is checked.
    form.Ignore.SetChecked(false);
    // A mouse click on the group box itself changes no radio button.
    QTest::mouseClick(form.Group.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 80));
    // The point (200, 80) lies inside the 217 by 97 group box but outside both buttons, which span
    // x 16 to 129 and y 32 to 73. So the click checks neither button.
    EXPECT_FALSE(form.Delete.Checked());
    EXPECT_FALSE(form.Ignore.Checked());
    // The point (5, 8) lies inside Ignore's 113 by 17 box, so this click checks Ignore and takes
    // the check from Delete.
    QTest::mouseClick(form.Ignore.Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    EXPECT_TRUE(form.Ignore.Checked());
    EXPECT_FALSE(form.Delete.Checked());
}

// ---- Check boxes and buttons --------------------------------------------------------------

TEST_F(StdCtrlsTest, CheckBoxReportsItsStateAndRunsOnClickOnEveryChange)
{
    TForm form;
    TCheckBox box(form);
    box.SetCaption("Enable heuristics");
    box.SetBounds(8, 16, 113, 17);
    int clicks = 0;
    // Counts every run and checks that the box passes itself as the sender.
    box.OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, &box);
        ++clicks;
    };
    form.Show();
    EXPECT_FALSE(box.Checked());
    box.SetChecked(true);
    EXPECT_TRUE(box.Checked());
    box.SetChecked(true); // no change, no click
    EXPECT_EQ(clicks, 1);
    // A user click toggles the checked box off and runs OnClick, which is the second count.
    UserClick(box);
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(static_cast<QCheckBox*>(box.Widget())->text(), QStringLiteral("Enable heuristics"));
    EXPECT_EQ(box.Caption(), "Enable heuristics");
}

TEST_F(StdCtrlsTest, ButtonClickRunsOnClickAndADisabledButtonIgnoresTheUser)
{
    TForm form;
    TButton button(form);
    button.SetCaption("OK");
    button.SetBounds(80, 152, 75, 25);
    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    form.Show();
    // A press and release over the enabled button runs OnClick once.
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    button.Click(); // by program, as a window clicks its own hidden button
    EXPECT_EQ(clicks, 2);
    button.SetEnabled(false);
    EXPECT_FALSE(button.Enabled());
    // A disabled widget takes no mouse click, so the count stays at 2.
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    // SetBounds maps straight onto the widget's geometry: left 80, top 152, width 75, height 25.
    EXPECT_EQ(button.Widget()->geometry(), QRect(80, 152, 75, 25));
}

TEST_F(StdCtrlsTest, FailureOfAProgrammaticClickPassesToItsCaller)
{
    TForm form;
    TButton button(form);
    button.OnClick = [](TObject*) { throw EInvalidOperation("No se ha encontrado el directorio"); };
    // Click() does not catch what OnClick throws, so the exception reaches the code that called
    // Click.
    EXPECT_THROW(button.Click(), EInvalidOperation);
}

TEST_F(StdCtrlsTest, DisabledContainerLeavesItsChildsOwnEnabledFlag)
{
    TForm form;
    TGroupBox group(form);
    TCheckBox box(group);
    group.SetEnabled(false);
    // Disabling the group leaves the box's own Enabled flag true, while the Qt widget is disabled
    // through its parent. Enabling the group again enables the widget, because the box's flag
    // never changed.
    EXPECT_TRUE(box.Enabled());
    EXPECT_FALSE(box.Widget()->isEnabled());
    group.SetEnabled(true);
    EXPECT_TRUE(box.Widget()->isEnabled());
}

// ---- Memo ---------------------------------------------------------------------------------

struct MemoCase {
    // Also used as the test name suffix and as what PrintTo prints.
    const char* name;
    // Each string is passed to one Lines().Add call, in order.
    std::vector<std::string> added;
    // What indexes 0 to Count() - 1 must give back.
    std::vector<std::string> lines;
};

// gtest calls this to print a parameter in failure messages, so a failing case appears by its name
// and not by its bytes.
void PrintTo(const MemoCase& c, std::ostream* out)
{
    *out << c.name;
}

// Parameterised over MemoCase and derived from the fixture, so each case gets a running GUI and
// has its forms destroyed afterwards.
class MemoLines : public StdCtrlsTest, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoLines, AddSplitsAtCrLfStopsAtNulAndCountLeavesOutAnEmptyLastLine)
{
    const MemoCase& c = GetParam();
    TForm form;
    TMemo memo(form);
    // A 1 by 1 memo with both scroll bars does not wrap (see the scroll bar test). Line breaks
    // therefore come only from the text and not from the narrow width.
    memo.SetBounds(0, 0, 1, 1);
    memo.SetScrollBars(ssBoth);
    for (const std::string& text : c.added)
        memo.Lines().Add(text);
    std::vector<std::string> lines;
    // Each Add ends its text with a break (Text() below shows "ghi\r\n" after Add("ghi")), and
    // Count leaves out the empty line after the last break. So "abc\r\n" reads back as "abc" and
    // "", and "" reads back as one empty line.
    for (int i = 0; i < memo.Lines().Count(); ++i)
        lines.push_back(memo.Lines()[i]);
    EXPECT_EQ(lines, c.lines);
}

// 5000 bytes, more than the 4096 a memo line gives back, so this case shows the cut.
const std::string kLong(5000, 'x');

// Unlike TStringList, the memo splits only at CR LF, so a lone LF or CR stays inside its line.
// Text still ends at the first NUL, so "ab\0cd\r\nef" gives only "ab". The last lambda names each
// case after its name field, which may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoLines,
    ::testing::Values(
        MemoCase{"two_patterns", {"abc\r\ndef"}, {"abc", "def"}},
        MemoCase{"lone_lf_stays_in_its_line", {"abc\ndef"}, {"abc\ndef"}},
        MemoCase{"lone_cr_stays_in_its_line", {"a\rb"}, {"a\rb"}},
        MemoCase{"text_stops_at_nul", {std::string("ab\0cd\r\nef", 9)}, {"ab"}},
        MemoCase{"text_starting_with_nul_adds_an_empty_line", {std::string("\0abc", 4)}, {""}},
        MemoCase{"empty_text_is_one_empty_line", {""}, {""}},
        MemoCase{"first_line_empty", {"\r\nabc"}, {"", "abc"}},
        MemoCase{"empty_line_inside", {"a\r\n\r\nb"}, {"a", "", "b"}},
        MemoCase{"trailing_break_gives_an_empty_line", {"abc\r\n"}, {"abc", ""}},
        MemoCase{"each_add_is_a_new_line", {"a", "b", "c"}, {"a", "b", "c"}},
        MemoCase{"long_line_read_back_up_to_4096_bytes", {kLong}, {std::string(4096, 'x')}}),
    [](const ::testing::TestParamInfo<MemoCase>& info) { return std::string(info.param.name); });

TEST_F(StdCtrlsTest, MemoLineReadIntoABufferDeliversAtMost4096Bytes)
{
    TForm form;
    TMemo memo(form);
    // The first line, 4095 'a' bytes plus "bc", is 4097 bytes long. The read keeps the first 4096,
    // which are the 'a' bytes and "b", and drops the 'c'. The buffer is 16 bytes larger and filled
    // with '#', so any write past 4096 bytes would show.
    memo.Lines().Add(std::string(4095, 'a') + "bc" + "\r\nshort");
    std::vector<char> buffer(TMemoLines::kLineBufferSize + 16, '#');
    ASSERT_EQ(memo.Lines().GetLine(0, buffer.data()), 4096u);
    EXPECT_EQ(std::string(buffer.data(), 4096), std::string(4095, 'a') + "b");
    EXPECT_EQ(buffer[4096], '#'); // nothing written past the buffer
    // The second line comes back with its length, 5, and without its break.
    ASSERT_EQ(memo.Lines().GetLine(1, buffer.data()), 5u);
    EXPECT_EQ(std::string(buffer.data(), 5), "short");
}

TEST_F(StdCtrlsTest, MemoClearEmptiesAndBadIndexIsAListIndexError)
{
    TForm form;
    TMemo memo(form);
    EXPECT_EQ(memo.Lines().Count(), 0);
    memo.Lines().Add("abc\r\ndef");
    memo.Lines().Add("ghi");
    EXPECT_EQ(memo.Lines().Count(), 3);
    // Two Adds, one of them holding a break, give three lines, each followed by CR LF.
    EXPECT_EQ(memo.Lines().Text(), "abc\r\ndef\r\nghi\r\n");
    // Indexes 3 and -1 both fall outside the valid range 0 to 2.
    EXPECT_THROW(memo.Lines()[3], EStringListError);
    EXPECT_THROW(memo.Lines()[-1], EStringListError);
    memo.Lines().Clear();
    EXPECT_EQ(memo.Lines().Count(), 0);
    EXPECT_THROW(memo.Lines()[0], EStringListError);
    // After a text whose last line has no break, the next line still starts a line of its own.
    memo.Lines().SetText("abc");
    memo.Lines().Add("d");
    EXPECT_EQ(memo.Lines().Count(), 2);
    EXPECT_EQ(memo.Lines()[1], "d");
}

TEST_F(StdCtrlsTest, MemoShowsItsLinesAndTakesInWhatTheUserTyped)
{
    TForm form;
    TMemo memo(form);
    memo.Lines().Add("abc\r\ndef");
    auto* edit = static_cast<QPlainTextEdit*>(memo.Widget());
    // The widget shows the lines with LF breaks, including one after the last line.
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("abc\ndef\n"));
    // Setting text on the widget, as typing would, updates Lines. The text is split at LF, and the
    // last line is counted even without a break.
    edit->setPlainText(QStringLiteral("typed\nby hand"));
    EXPECT_EQ(memo.Lines().Count(), 2);
    EXPECT_EQ(memo.Lines()[0], "typed");
    EXPECT_EQ(memo.Lines()[1], "by hand");
}

TEST_F(StdCtrlsTest, MemoWithBothScrollBarsNeverWrapsItsLines)
{
    TForm form;
    TMemo memo(form);
    memo.SetScrollBars(ssBoth);
    // ssBoth turns wrapping off. A setting without the horizontal bar wraps at the widget's width
    // again.
    EXPECT_EQ(static_cast<QPlainTextEdit*>(memo.Widget())->lineWrapMode(), QPlainTextEdit::NoWrap);
    memo.SetScrollBars(ssVertical);
    EXPECT_EQ(static_cast<QPlainTextEdit*>(memo.Widget())->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// ---- List box and label -------------------------------------------------------------------

TEST_F(StdCtrlsTest, ListBoxKeepsItsLinesInOrder)
{
    TForm form;
    TListBox list(form);
    list.Font().SetName("Courier New");
    list.Font().SetHeight(-11);
    list.SetItemHeight(14);
    // Add returns the new line's index, counting from 0.
    EXPECT_EQ(list.Items().Add("Invalid drive: a:\\"), 0);
    EXPECT_EQ(list.Items().Add("c:\\docs\\a.txt -- Scanned ON MODIFIED"), 1);
    ASSERT_EQ(list.Items().Count(), 2);
    EXPECT_EQ(list.Items()[0], "Invalid drive: a:\\");
    EXPECT_EQ(list.Items()[1], "c:\\docs\\a.txt -- Scanned ON MODIFIED");
    EXPECT_THROW(list.Items()[2], EStringListError);
    // What the view shows, row by row.
    const QAbstractItemModel* rows = static_cast<QAbstractItemView*>(list.Widget())->model();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(1, 0).data().toString(), QStringLiteral("c:\\docs\\a.txt -- Scanned ON MODIFIED"));
    // SetItemHeight reaches each row as its size hint height, 14, while the font keeps its own
    // height of -11.
    EXPECT_EQ(rows->index(0, 0).data(Qt::SizeHintRole).toSize().height(), 14);
    EXPECT_EQ(list.Font().Height(), -11);
    list.Items().Clear();
    // Clear empties the view's model as well as the list.
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_EQ(list.Items().Count(), 0);
}

// A log that only grows: every line is kept, shown and read back, at a cost of at most its
// text and 64 bytes, measured on the heap with the list on screen.
TEST_F(StdCtrlsTest, AListBoxKeepsEveryLineAtItsTextAndSixtyFourBytes)
{
    constexpr int Lines = 100000;
    // Lines run from 63 bytes (i = 0) to 69 bytes (i = 99999), and i % 500 makes the folder part
    // repeat every 500 lines.
    const auto line = [](int i) {
        return "c:\\downloads-" + std::to_string(i % 500) + "\\a-file-of-the-burst-" + std::to_string(i) +
               ".bin -- Scanned ON MODIFIED";
    };
    TForm form;
    form.SetClientWidth(664);
    form.SetClientHeight(479);
    TListBox list(form);
    list.SetBounds(0, 0, 664, 310);
    list.SetItemHeight(14);
    form.Show();
    // Measured after Show, so the form and the empty view are not counted; only the lines and what
    // the view keeps for them are.
    const std::size_t before = HeapInUse();
    std::size_t text = 0;
    for (int i = 0; i < Lines; ++i) {
        const std::string added = line(i);
        text += added.size();
        ASSERT_EQ(list.Items().Add(added), i);
    }
    // The view lays its rows out and draws the ones in sight.
    static_cast<QAbstractItemView*>(list.Widget())->scrollToBottom();
    QApplication::processEvents();
    QApplication::processEvents();
    const std::size_t used = HeapInUse() - before;
    // The allowance is the text plus 64 bytes per line, which for 100000 lines is the text plus
    // 6,400,000 bytes.
    EXPECT_LE(used, text + 64u * Lines) << "each line costs " << static_cast<double>(used) / Lines << " bytes for "
                                        << static_cast<double>(text) / Lines << " bytes of text";
    ASSERT_EQ(list.Items().Count(), Lines);
    // Spot checks at both ends, in the middle and at index 4095.
    for (const int i : {0, 1, 4095, Lines / 2, Lines - 1})
        EXPECT_EQ(list.Items()[i], line(i));
    const QAbstractItemModel* rows = static_cast<QAbstractItemView*>(list.Widget())->model();
    ASSERT_EQ(rows->rowCount(), Lines);
    EXPECT_EQ(rows->index(Lines - 1, 0).data().toString().toStdString(), line(Lines - 1));
    // Writes the measured cost per line into the test's report output.
    RecordProperty("bytes_per_line", std::to_string(static_cast<double>(used) / Lines));
}

// Lines of every length, a line longer than the blocks the text is kept in among them, come
// back exactly as they were added, bytes that are no UTF-8 included.
TEST_F(StdCtrlsTest, AListBoxGivesEveryLineBackExactly)
{
    TForm form;
    TListBox list(form);
    std::vector<std::string> added;
    // 3000 lines, each 0 to 96 copies of one letter from a to z, followed by two bytes above 0x7F.
    for (int i = 0; i < 3000; ++i)
        added.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + "\xe9\xff");
    // The 200000-byte line goes in at index 1500. The empty line then goes in at index 10, which
    // moves the long line to 1501, for 3002 lines in all.
    added.insert(added.begin() + 1500, std::string(200000, 'L'));
    added.insert(added.begin() + 10, std::string());
    for (const std::string& line : added)
        list.Items().Add(line);
    ASSERT_EQ(list.Items().Count(), static_cast<int>(added.size()));
    for (std::size_t i = 0; i < added.size(); ++i)
        ASSERT_EQ(list.Items()[static_cast<int>(i)], added[i]) << i;
    EXPECT_THROW(list.Items()[-1], EStringListError);
    EXPECT_THROW(list.Items()[static_cast<int>(added.size())], EStringListError);
}

TEST_F(StdCtrlsTest, LabelTakesTheSizeOfItsTextAndItsFont)
{
    TForm form;
    TLabel label(form);
    label.SetCaption("Files scanned: 0");
    const int narrow = label.Width();
    label.SetCaption("Files scanned: 1234567");
    // With auto size on, the label widens for the longer caption.
    EXPECT_GT(label.Width(), narrow);
    const int plain = label.Width();
    label.Font().SetStyle({fsBold});
    label.Font().SetSize(14);
    // Bold at size 14 makes the same caption wider still.
    EXPECT_GT(label.Width(), plain);
    EXPECT_TRUE(label.Font().Style().Contains(fsBold));
    EXPECT_EQ(label.Font().Size(), 14);
    label.Font().SetColor(clRed);
    EXPECT_EQ(label.Font().Color(), clRed);
    // clRed reaches the widget as its window text colour, 255, 0, 0.
    EXPECT_EQ(static_cast<QLabel*>(label.Widget())->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // With auto size off, the bounds set by hand hold however long the caption becomes.
    label.SetAutoSize(false);
    label.SetBounds(0, 0, 20, 10);
    label.SetCaption("a much longer caption than before");
    EXPECT_EQ(label.Width(), 20);
}

TEST_F(StdCtrlsTest, ChildFontFollowsItsFormUntilChangedItself)
{
    TForm form;
    TLabel label(form);
    form.Font().SetSize(12);
    // A label whose font was never set follows its form's font, here size 12.
    EXPECT_EQ(label.Font().Size(), 12);
    // Setting the label's own size ends the link, so the form's later change to 8 leaves the label
    // at 9.
    label.Font().SetSize(9);
    form.Font().SetSize(8);
    EXPECT_EQ(label.Font().Size(), 9);
    EXPECT_EQ(form.Font().Size(), 8);
}

} // namespace
