#pragma once
// The application's icon in the notification area, with its menus and balloon messages.
//
// Without a notification area (the offscreen platform, or a desktop without one) nothing is
// shown, but every balloon asked for is still recorded (LastBalloon), so the programs behave
// the same and tests can check what would have been shown.

#include "platform/vcl/Classes.h"

#include <memory>
#include <optional>
#include <string>

class QSystemTrayIcon;
class TJvPopupMenu;

enum TBalloonType { btNone, btError, btInfo, btWarning };

// One balloon as it was asked for, after the cuts to the lengths the notification area takes.
struct TBalloonRecord {
    std::string Title;
    std::string Text;
    TBalloonType Kind = btNone;
    int TimeoutMs = 0;
    // Whether it was handed to the notification area.
    bool Shown = false;
};

class TJvTrayIcon : public TComponent {
public:
    static constexpr std::size_t MaxBalloonTitle = 63;
    static constexpr std::size_t MaxBalloonText = 255;

    explicit TJvTrayIcon(TComponent* owner = nullptr);
    ~TJvTrayIcon() override;

    // Active puts the icon into the notification area (when there is one) and takes it out.
    bool Active() const { return active_; }
    void SetActive(bool active);
    // True while the icon is actually in a notification area.
    bool InNotificationArea() const;
    // Whether the desktop has a notification area at all.
    static bool NotificationAreaAvailable();

    // Left click opens DropDownMenu, right click PopupMenu, both at the mouse position; the
    // same menu may serve both.
    TJvPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TJvPopupMenu* menu);
    TJvPopupMenu* DropDownMenu() const { return dropDownMenu_; }
    void SetDropDownMenu(TJvPopupMenu* menu) { dropDownMenu_ = menu; }
    // What a click on the icon does; the notification area's clicks come here, and tests
    // call them as a click would.
    void LeftClick();
    void RightClick();

    // Minimises the application's visible forms, then hides its main form, which stands for
    // the application's own window: nothing of a program with one visible form is left on the
    // task bar, and the icon is its only sign.
    void HideApplication();
    // The way back: the forms restored and the main form shown.
    void ShowApplication();

    // Shows a balloon at the icon while it is in a notification area that shows messages;
    // returns at once and never fails. The title is cut to 63 characters, the text to 255; a
    // time under 10 seconds takes the balloon away after that time; a new balloon replaces
    // one still showing (cancel asks for that explicitly, which is what a new one does anyway).
    void BalloonHint(const std::string& title, const std::string& text, TBalloonType kind = btNone,
                     int delayMs = 5000, bool cancel = false);
    // The last balloon asked for, shown or not.
    const std::optional<TBalloonRecord>& LastBalloon() const { return lastBalloon_; }
    // Balloons asked for since the icon was made.
    int BalloonCount() const { return balloonCount_; }

    // The icon's widget-side object, for the layer and for tests.
    QSystemTrayIcon* Icon() const { return icon_.get(); }

private:
    void Activated(int reason);
    void PopupAtCursor(TJvPopupMenu* menu);

    std::unique_ptr<QSystemTrayIcon> icon_;
    TJvPopupMenu* popupMenu_ = nullptr;
    TJvPopupMenu* dropDownMenu_ = nullptr;
    bool active_ = false;
    std::optional<TBalloonRecord> lastBalloon_;
    int balloonCount_ = 0;
};
