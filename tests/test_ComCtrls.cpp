// The list view in report style and the status bar, laid out as the scanning window holds
// them: cool bar and tool bar at the top, the list filling the middle, the bar at the bottom.

#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

struct ScanningLikeForm : TForm {
    ScanningLikeForm()
    {
        SetCaption("Scanning...");
        SetClientWidth(750);
        SetClientHeight(400);
        Stop.SetCaption("Stop");
        Stop.SetWidth(40);
        Separator.SetStyle(tbsSeparator);
        List.SetAlign(alClient);
        List.SetViewStyle(vsReport);
        List.SetRowSelect(true);
        for (const char* caption : {"Location", "Diagnostic", "Action"}) {
            TListColumn& column = List.Columns().Add();
            column.SetCaption(caption);
            column.SetWidth(-1);
        }
        const std::pair<const char*, int> panels[] = {
            {"IDLE", 300}, {"Scanned: 0", 130}, {"Infected: 0", 130}, {"Removed: 0", 130}, {"QWN v1.00", 50}};
        for (const auto& [text, width] : panels) {
            TStatusPanel& panel = Bar.Panels().Add();
            panel.SetText(text);
            panel.SetWidth(width);
            panel.SetBevel(pbRaised);
        }
    }
    TCoolBar Cool{*this};
    TToolBar Tools{Cool};
    TToolButton Stop{Tools};
    TToolButton Separator{Tools};
    TListView List{*this};
    TStatusBar Bar{*this};
};

class ComCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override { StartGui(); }
};

QTreeWidget* TreeOf(const TListView& list)
{
    return static_cast<QTreeWidget*>(list.Widget());
}

void AddRow(TListView& list, const std::string& location, const std::string& diagnostic, const std::string& action)
{
    TListItem& row = list.Items().Add();
    row.SetCaption(location);
    row.SubItems().Add(diagnostic);
    row.SubItems().Add(action);
}

bool AllRowsShown(const TListView& list)
{
    return TreeOf(list)->topLevelItemCount() == list.Items().Count();
}

std::vector<int> WidthsOf(const TListView& list)
{
    std::vector<int> widths;
    for (int column = 0; column < 3; ++column)
        widths.push_back(TreeOf(list)->header()->sectionSize(column));
    return widths;
}

// The widths Qt's own sizing to contents gives the list's texts, in its font: a tree of the
// same rows whose header measures every one of them.
std::vector<int> QtWidthsOf(const TListView& list)
{
    const QTreeWidget* shown = TreeOf(list);
    QTreeWidget tree;
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setFont(shown->font());
    tree.setColumnCount(3);
    tree.setHeaderItem(shown->headerItem()->clone());
    tree.header()->setStretchLastSection(false);
    tree.header()->setResizeContentsPrecision(-1);
    for (int i = 0; i < list.Items().Count(); ++i) {
        const TListItem& row = list.Items()[i];
        auto* item = new QTreeWidgetItem(&tree); // owned by the tree
        item->setText(0, QString::fromLocal8Bit(row.Caption().c_str()));
        for (int k = 0; k < row.SubItems().Count(); ++k)
            item->setText(k + 1, QString::fromLocal8Bit(row.SubItems()[k].c_str()));
    }
    tree.header()->resizeSections(QHeaderView::ResizeToContents);
    std::vector<int> widths;
    for (int column = 0; column < 3; ++column)
        widths.push_back(tree.header()->sectionSize(column));
    return widths;
}

bool SizedAsQtSizesThem(const TListView& list)
{
    return AllRowsShown(list) && WidthsOf(list) == QtWidthsOf(list);
}

// Counts the cells that the view measures through its delegate.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable long measured = 0;
};

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

TEST_F(ComCtrlsTest, ListViewRowsKeepTheirTextsAndShowThemInTheirColumns)
{
    ScanningLikeForm form;
    form.Show();
    auto* tree = static_cast<QTreeWidget*>(form.List.Widget());
    ASSERT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Diagnostic"));
    // Sized to its contents, and still the user's to drag.
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Interactive);

    TListItem& first = form.List.Items().Add();
    first.SetCaption("C:\\dir\\a.exe");
    first.SubItems().Add("Infected!");
    TListItem& second = form.List.Items().Add();
    second.SetCaption("C:\\dir\\b.exe");
    second.SubItems().Add("Infected!");
    // The action is filled in once the deletion has been tried.
    first.SubItems().Add("Deleted.");
    second.SubItems().Add("");
    second.SubItems().Set(1, "Deleted.");

    ASSERT_EQ(form.List.Items().Count(), 2);
    const TListItems& items = form.List.Items();
    EXPECT_EQ(items[0].Caption(), "C:\\dir\\a.exe");
    EXPECT_EQ(items[0].SubItems().Count(), 2);
    EXPECT_EQ(items[0].SubItems()[0], "Infected!");
    EXPECT_EQ(items[1].SubItems()[1], "Deleted.");
    EXPECT_THROW(items[2], EStringListError);
    EXPECT_THROW(items[0].SubItems()[2], EStringListError);

    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("C:\\dir\\a.exe"));
    EXPECT_EQ(tree->topLevelItem(0)->text(2), QStringLiteral("Deleted."));
    EXPECT_EQ(tree->topLevelItem(1)->text(1), QStringLiteral("Infected!"));
    EXPECT_EQ(tree->topLevelItem(1)->text(2), QStringLiteral("Deleted."));
    EXPECT_EQ(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    SaveScreenshot(form, "comctrls-scanning-layout");

    form.List.Items().Clear();
    EXPECT_EQ(form.List.Items().Count(), 0);
    EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(ComCtrlsTest, ColumnsSizedToContentsGrowWithTheirRows)
{
    ScanningLikeForm form;
    form.Show();
    const int before = form.List.Columns()[0].Width();
    TListItem& row = form.List.Items().Add();
    row.SetCaption("C:\\a very long folder name\\and a very long file name.exe");
    EXPECT_TRUE(WaitUntil([&] { return form.List.Columns()[0].Width() > before; }));
    form.List.Columns()[1].SetWidth(77);
    EXPECT_EQ(form.List.Columns()[1].Width(), 77);
}

// Each column is as wide as Qt's own sizing to contents makes it, after every kind of change.
TEST_F(ComCtrlsTest, ColumnsSizedToContentsAreAsWideAsQtSizesThem)
{
    ScanningLikeForm form;
    form.Show();
    const struct {
        const char* change;
        std::function<void(TListView&)> make;
    } steps[] = {
        {"no row", [](TListView&) {}},
        {"a short row", [](TListView& list) { AddRow(list, "C:\\a.com", "Infected!", "Deleted."); }},
        {"a longer path and action",
         [](TListView& list) {
             AddRow(list, "C:\\a folder\\with a much longer file name.exe", "Infected!", "Could not delete.");
         }},
        {"characters outside ASCII",
         [](TListView& list) {
             AddRow(list, "C:\\\u03A9\u03BC\u03AD\\\u6587\u5B57\u306E\u540D\u524D.exe", "Infected!", "Deleted.");
         }},
        {"forty rows",
         [](TListView& list) {
             for (int i = 0; i < 40; ++i)
                 AddRow(list, "C:\\d\\f" + std::to_string(i) + ".bin", "Infected!", "Deleted.");
         }},
        {"the longest path shortened", [](TListView& list) { list.Items()[2].SetCaption("C:\\b"); }},
        {"an action longer than any",
         [](TListView& list) { list.Items()[0].SubItems().Set(1, "Could not delete: another program holds it."); }},
        {"that row's sub-items cleared", [](TListView& list) { list.Items()[0].SubItems().Clear(); }},
        {"a larger font", [](TListView& list) { list.Font().SetSize(16); }},
        {"every row cleared", [](TListView& list) { list.Items().Clear(); }},
        {"a row after the clear", [](TListView& list) { AddRow(list, "C:\\x.com", "Infected!", "Deleted."); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make(form.List);
        EXPECT_TRUE(WaitUntil([&] { return SizedAsQtSizesThem(form.List); }));
        EXPECT_EQ(WidthsOf(form.List), QtWidthsOf(form.List));
    }
    EXPECT_GT(WidthsOf(form.List)[0], 0);
}

// A column sized to its contents is the user's to drag; a text wider than it widens it.
TEST_F(ComCtrlsTest, ADraggedColumnKeepsItsWidthUntilAWiderTextComes)
{
    ScanningLikeForm form;
    form.Show();
    QHeaderView* header = TreeOf(form.List)->header();
    AddRow(form.List, "C:\\dir\\first.exe", "Infected!", "Deleted.");
    ASSERT_TRUE(WaitUntil([&] { return SizedAsQtSizesThem(form.List); }));
    const int fitted = header->sectionSize(0);

    // The divider after the first column dragged 80 pixels to the right.
    const int divider = header->sectionViewportPosition(0) + fitted - 1;
    const int middle = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(divider, middle));
    QTest::mouseMove(header->viewport(), QPoint(divider + 40, middle));
    QTest::mouseMove(header->viewport(), QPoint(divider + 80, middle));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(divider + 80, middle));
    ASSERT_EQ(header->sectionSize(0), fitted + 80);

    // A little wider than the first row, not as wide as the drag.
    AddRow(form.List, "C:\\dir\\first one.exe", "Infected!", "Deleted.");
    ASSERT_TRUE(WaitUntil([&] { return AllRowsShown(form.List); }));
    ASSERT_GT(QtWidthsOf(form.List)[0], fitted);
    ASSERT_LT(QtWidthsOf(form.List)[0], fitted + 80);
    EXPECT_EQ(header->sectionSize(0), fitted + 80);

    header->resizeSection(0, 30); // dragged narrower than its texts
    AddRow(form.List, "C:\\d\\o.exe", "Infected!", "Deleted.");
    ASSERT_TRUE(WaitUntil([&] { return AllRowsShown(form.List); }));
    EXPECT_EQ(header->sectionSize(0), 30);

    AddRow(form.List, "C:\\a folder with a longer name\\than any row before.exe", "Infected!", "Deleted.");
    EXPECT_TRUE(WaitUntil([&] { return SizedAsQtSizesThem(form.List); }));
    EXPECT_GT(header->sectionSize(0), fitted + 80);
}

// Hits as a scan lists them, with messages handled after each: a row costs as many cell
// measurements when the list is long as when it is short.
TEST_F(ComCtrlsTest, ARowCostsTheSameMeasurementsAtAnyLength)
{
    ScanningLikeForm form;
    form.Show();
    QTreeWidget* tree = TreeOf(form.List);
    auto* delegate = new CountingDelegate(tree); // owned by the tree
    tree->setItemDelegate(delegate);
    const auto measurementsPerRow = [&](int count) {
        const long before = delegate->measured;
        const int first = form.List.Items().Count();
        for (int i = first; i < first + count; ++i) {
            AddRow(form.List, "C:\\scan\\folder " + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".bin",
                   "Infected!", "Deleted.");
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(WaitUntil([&] { return AllRowsShown(form.List); }));
        return static_cast<double>(delegate->measured - before) / count;
    };
    constexpr int rows = 250;
    const double early = measurementsPerRow(rows);
    const double late = measurementsPerRow(4 * rows);
    // About one a row: its path (the same words in the other columns are measured once).
    EXPECT_LE(early, 6.0);
    EXPECT_LE(late, 2 * early + 1) << "early " << early;
    EXPECT_TRUE(SizedAsQtSizesThem(form.List));
}

// Rows are seen at once while they fit in the view; those that come below them faster than
// RowsShownEvery are shown, and the list painted, in batches.
TEST_F(ComCtrlsTest, RowsComingFastBelowTheViewArePaintedInBatches)
{
    ScanningLikeForm form;
    form.Show();
    QTreeWidget* tree = TreeOf(form.List);
    auto* counter = new PaintCounter(tree->viewport()); // owned by the viewport
    const auto start = std::chrono::steady_clock::now();
    constexpr int rows = 400;
    int fitting = 0; // rows seen at once
    for (int i = 0; i < rows; ++i) {
        AddRow(form.List, "C:\\scan\\file" + std::to_string(i) + ".bin", "Infected!", "Deleted.");
        if (AllRowsShown(form.List))
            fitting = i + 1;
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitUntil([&] { return AllRowsShown(form.List); }));
    QCoreApplication::processEvents();
    const auto batches = (std::chrono::steady_clock::now() - start) / TListItems::RowsShownEvery + 2;
    // The first rows fill the view, and not much more.
    const int rowHeight = tree->visualItemRect(tree->topLevelItem(0)).height();
    ASSERT_GT(rowHeight, 0);
    EXPECT_GE(fitting * rowHeight, tree->viewport()->height() - rowHeight);
    EXPECT_LE(fitting * rowHeight, 2 * tree->viewport()->height());
    EXPECT_LE(counter->paints, fitting + 2 * batches) << fitting << " rows at once, then " << batches << " batches";
    EXPECT_EQ(tree->topLevelItem(rows - 1)->text(0), QStringLiteral("C:\\scan\\file399.bin"));
}

TEST_F(ComCtrlsTest, StatusPanelsStandSideBySideAndTheLastReachesTheEnd)
{
    ScanningLikeForm form;
    form.Show();
    TStatusPanels& panels = form.Bar.Panels();
    ASSERT_EQ(panels.Count(), 5);
    EXPECT_EQ(panels[1].Text(), "Scanned: 0");
    panels[1].SetText("Scanned: 12");
    EXPECT_EQ(panels[1].Text(), "Scanned: 12");
    EXPECT_THROW(panels[5], EStringListError);

    const auto labels = form.Bar.Widget()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 5);
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Scanned: 12"));
    EXPECT_EQ(labels[0]->geometry(), QRect(0, 0, 300, 19));
    EXPECT_EQ(labels[1]->geometry(), QRect(300, 0, 130, 19));
    EXPECT_EQ(labels[3]->geometry(), QRect(560, 0, 130, 19));
    // 750 pixels wide: the last panel takes the 60 pixels left, more than its 50.
    EXPECT_EQ(labels[4]->geometry(), QRect(690, 0, 60, 19));
    EXPECT_EQ(labels[4]->frameShadow(), QFrame::Raised);

    form.SetClientWidth(900);
    EXPECT_EQ(labels[4]->geometry(), QRect(690, 0, 210, 19));
    EXPECT_EQ(form.Bar.Widget()->geometry(), QRect(0, 381, 900, 19));
}

TEST_F(ComCtrlsTest, ToolBarPlacesItsButtonsFromTheLeft)
{
    ScanningLikeForm form;
    int clicks = 0;
    form.Stop.OnClick = [&](TObject*) { ++clicks; };
    form.Show();
    EXPECT_EQ(form.Cool.Widget()->geometry().top(), 0);
    EXPECT_EQ(form.Stop.Widget()->geometry().left(), 0);
    EXPECT_EQ(form.Separator.Widget()->geometry().left(), 40);
    EXPECT_EQ(form.Separator.Widget()->width(), 8);
    static_cast<QToolButton*>(form.Stop.Widget())->click();
    static_cast<QToolButton*>(form.Separator.Widget())->click();
    EXPECT_EQ(clicks, 1);
    // The list starts below the cool bar.
    EXPECT_EQ(form.List.Widget()->geometry().top(), form.Cool.Height());
}

} // namespace
