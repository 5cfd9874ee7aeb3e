// The list view in report style and the status bar, laid out as the scanning window holds
// them: cool bar and tool bar at the top, the list filling the middle, the bar at the bottom.

#include "platform/vcl/ComCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include <string>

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

TEST_F(ComCtrlsTest, ListViewRowsKeepTheirTextsAndShowThemInTheirColumns)
{
    ScanningLikeForm form;
    form.Show();
    auto* tree = static_cast<QTreeWidget*>(form.List.Widget());
    ASSERT_EQ(tree->columnCount(), 3);
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Diagnostic"));
    EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::ResizeToContents);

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
