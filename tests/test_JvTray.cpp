// The tray icon without a notification area (the offscreen platform has none), its balloons
// and clicks, and the popup menu with its items clicked as a person would.

#include "platform/jvcl/JvMenus.h"
#include "platform/jvcl/JvTrayIcon.h"
#include "platform/vcl/Forms.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

class JvTrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartGui();
    }
    void TearDown() override { Application->DestroyForms(); }
};

// The monitor's tray menu.
struct TrayMenu {
    TJvPopupMenu menu;
    TMenuItem OpenQWN1{menu, "Open QWN"};
    TMenuItem Options1{menu, "Options"};
    TMenuItem About1{menu, "About"};
    TMenuItem N3{menu, "-"};
    TMenuItem Exit1{menu, "Exit"};
    std::vector<std::string> clicked;

    TrayMenu()
    {
        for (TMenuItem* item : {&OpenQWN1, &Options1, &About1, &Exit1})
            item->OnClick = [this](TObject* sender) { clicked.push_back(static_cast<TMenuItem*>(sender)->Caption()); };
    }
};

TEST_F(JvTrayTest, OffscreenHasNoNotificationAreaSoTheIconShowsNothing)
{
    // Expected of the offscreen platform: there is no notification area to put an icon into.
    ASSERT_FALSE(TJvTrayIcon::NotificationAreaAvailable()) << "the tests run on the offscreen platform";
    // Shows that the icon can be active without being placed in the notification area: Active
    // follows SetActive, while InNotificationArea and the Qt icon's visibility stay false.
    TJvTrayIcon tray;
    tray.SetActive(true);
    EXPECT_TRUE(tray.Active());
    EXPECT_FALSE(tray.InNotificationArea());
    EXPECT_FALSE(tray.Icon()->isVisible());
    tray.SetActive(false);
    EXPECT_FALSE(tray.Active());
}

TEST_F(JvTrayTest, BalloonIsRecordedWithoutANotificationArea)
{
    TJvTrayIcon tray;
    tray.SetActive(true);
    // Before any BalloonHint call there is no last balloon and the count is zero.
    EXPECT_FALSE(tray.LastBalloon());
    EXPECT_EQ(tray.BalloonCount(), 0);

    const std::string text = "A virus has been detected!! The virus has been removed. Your computer is NOT infected.";
    tray.BalloonHint("QWN", text, btError, 5000);
    ASSERT_TRUE(tray.LastBalloon());
    EXPECT_EQ(tray.LastBalloon()->Title, "QWN");
    EXPECT_EQ(tray.LastBalloon()->Text, text);
    EXPECT_EQ(tray.LastBalloon()->Kind, btError);
    EXPECT_EQ(tray.LastBalloon()->TimeoutMs, 5000);
    // With no notification area the balloon is only recorded, so Shown stays false.
    EXPECT_FALSE(tray.LastBalloon()->Shown);

    tray.BalloonHint("QWN", "Checking for updates...", btInfo, 5000);
    EXPECT_EQ(tray.LastBalloon()->Text, "Checking for updates...");
    EXPECT_EQ(tray.LastBalloon()->Kind, btInfo);
    // Every call is counted, while LastBalloon holds only the most recent one.
    EXPECT_EQ(tray.BalloonCount(), 2);
}

TEST_F(JvTrayTest, BalloonTitleAndTextAreCutToTheirLimits)
{
    TJvTrayIcon tray;
    struct Case {
        std::size_t titleLength, textLength, titleKept, textKept;
    };
    // The title is kept to 63 characters and the text to 255. At exactly 63/255 nothing is cut,
    // and at 64/256 one character each is dropped. Longer input is cut to the same limits, and
    // empty strings stay empty.
    for (const Case c : {Case{63, 255, 63, 255}, Case{64, 256, 63, 255}, Case{200, 1000, 63, 255}, Case{0, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.titleLength) + "/" + std::to_string(c.textLength));
        std::string title(c.titleLength, 't');
        std::string text(c.textLength, 'x');
        // The last character differs from the rest, so a dropped end shows up. A 63-character
        // title keeps its 'T', while a 64-character one becomes 63 't' characters.
        if (!title.empty())
            title.back() = 'T';
        tray.BalloonHint(title, text, btWarning, 3000);
        EXPECT_EQ(tray.LastBalloon()->Title, title.substr(0, c.titleKept));
        EXPECT_EQ(tray.LastBalloon()->Text.size(), c.textKept);
    }
}

TEST_F(JvTrayTest, IconIsTheApplicationsOwnOrAGeneratedOne)
{
    TJvTrayIcon tray;
    tray.SetActive(true);
    // Even with no application window icon set, the tray icon is not null.
    EXPECT_FALSE(tray.Icon()->icon().isNull());

    QPixmap own(16, 16);
    own.fill(Qt::red);
    const QIcon appIcon(own);
    QApplication::setWindowIcon(appIcon);
    // Activating again picks up the icon set on the application in the meantime.
    tray.SetActive(true);
    EXPECT_EQ(tray.Icon()->icon().pixmap(16, 16).toImage(), own.toImage());
    // Clears the application icon so later tests start without one.
    QApplication::setWindowIcon(QIcon());
}

TEST_F(JvTrayTest, ClicksOpenTheMenusAndAnItemClickRunsItsHandler)
{
    TrayMenu m;
    TJvTrayIcon tray;
    // The same menu serves both clicks, so a left click and a right click each open it.
    tray.SetPopupMenu(&m.menu);
    tray.SetDropDownMenu(&m.menu);
    tray.SetActive(true);

    EXPECT_EQ(MenuCaptions(m.menu.Menu()), "Open QWN, Options, About, -, Exit");
    EXPECT_TRUE(m.N3.IsLine());

    tray.LeftClick();
    ASSERT_TRUE(m.menu.IsOpen());
    EXPECT_FALSE(SaveScreenshot(m.menu.Menu(), "jvcl-tray-menu").empty());
    ASSERT_TRUE(ClickMenuItem(m.menu.Menu(), "About"));
    // The item's handler may run only once the event loop delivers the click, so the test waits
    // for it.
    ASSERT_TRUE(WaitUntil([&] { return !m.clicked.empty(); }));
    EXPECT_EQ(m.clicked, std::vector<std::string>{"About"});
    // Clicking an item also closes the menu.
    EXPECT_FALSE(m.menu.IsOpen());

    tray.RightClick();
    ASSERT_TRUE(m.menu.IsOpen());
    // The separator is never clickable, so this returns false and records nothing.
    EXPECT_FALSE(ClickMenuItem(m.menu.Menu(), "-")) << "a separator line is no item";
    ASSERT_TRUE(ClickMenuItem(m.menu.Menu(), "Exit"));
    ASSERT_TRUE(WaitUntil([&] { return m.clicked.size() == 2; }));
    EXPECT_EQ(m.clicked.back(), "Exit");
}

TEST_F(JvTrayTest, ActivationFromTheNotificationAreaOpensTheDropDownMenu)
{
    TrayMenu m;
    TJvPopupMenu other;
    TMenuItem only{other, "Only"};
    TJvTrayIcon tray;
    tray.SetPopupMenu(&m.menu);
    tray.SetDropDownMenu(&other);
    // Emits the activation a plain click in the notification area would send; it opens only the
    // drop-down menu, not the popup menu.
    emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(other.IsOpen());
    EXPECT_FALSE(m.menu.IsOpen());
    // Closes the drop-down so it is not left open after the test.
    other.CloseUp();
    // The context menu belongs to the notification area, which opens it itself.
    EXPECT_EQ(tray.Icon()->contextMenu(), m.menu.Menu());
}

TEST_F(JvTrayTest, MenuItemsFollowTheirSettings)
{
    TrayMenu m;
    m.Options1.SetEnabled(false);
    m.About1.SetCaption("About...");
    m.Exit1.SetVisible(false);
    // Find matches the current caption exactly, so the old caption "About" no longer finds the
    // item.
    EXPECT_EQ(m.menu.Find("About..."), &m.About1);
    EXPECT_EQ(m.menu.Find("About"), nullptr);
    m.menu.Popup(10, 10);
    ASSERT_TRUE(m.menu.IsOpen());
    // The disabled item and the hidden item both fail to be clicked in the open menu.
    EXPECT_FALSE(ClickMenuItem(m.menu.Menu(), "Options"));
    EXPECT_FALSE(ClickMenuItem(m.menu.Menu(), "Exit"));
    m.menu.CloseUp();
    // A condition that is never true makes this a plain 50 ms wait, giving any stray queued click
    // time to arrive before the check that none ran.
    WaitUntil([] { return false; }, milliseconds{50});
    EXPECT_TRUE(m.clicked.empty());

    // Click runs the handler at once without opening the menu, so no wait is needed.
    m.OpenQWN1.Click();
    EXPECT_EQ(m.clicked, std::vector<std::string>{"Open QWN"});
}

TEST_F(JvTrayTest, ItemsAndMenuMayGoInEitherOrder)
{
    auto menu = std::make_unique<TJvPopupMenu>();
    auto first = std::make_unique<TMenuItem>(*menu, "First");
    auto second = std::make_unique<TMenuItem>(*menu, "Second");
    // Destroying an item removes it from its menu, both from Items and from the Qt menu.
    first.reset();
    EXPECT_EQ(menu->Items().size(), 1u);
    EXPECT_EQ(MenuCaptions(menu->Menu()), "Second");
    // After the menu is destroyed first, the remaining item still takes calls and reports itself
    // disabled.
    menu.reset();
    second->SetCaption("still safe");
    EXPECT_FALSE(second->Enabled());
}

TEST_F(JvTrayTest, HideApplicationTakesTheFormsOutOfSight)
{
    TForm* main = nullptr;
    TForm* other = nullptr;
    Application->CreateForm(main);
    Application->CreateForm(other);
    main->SetCaption("DOXU");
    main->Show();
    other->Show();
    ASSERT_TRUE(main->Widget()->isVisible());

    TJvTrayIcon tray;
    tray.SetActive(true);
    // HideApplication hides the main form but only minimizes the other form; ShowApplication below
    // undoes both.
    tray.HideApplication();
    EXPECT_FALSE(main->Visible());
    EXPECT_FALSE(main->Widget()->isVisible());
    EXPECT_TRUE(other->Widget()->isMinimized());

    tray.ShowApplication();
    EXPECT_TRUE(main->Visible());
    EXPECT_FALSE(other->Widget()->isMinimized());
}

} // namespace
