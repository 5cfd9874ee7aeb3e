/*
 * Puts the application into the notification area and answers clicks on it. Left clicks open the
 * drop-down menu and right clicks the popup menu, both at the mouse position. Balloon messages are
 * shown when the notification area supports them, and every request is recorded as the last
 * balloon and counted. A generated shield icon is used when the application has no window icon.
 */
#include "platform/jvcl/JvTrayIcon.h"

#include "platform/jvcl/JvMenus.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// Stands in for the application's icon when it has none: a small shield.
QIcon GeneratedIcon()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(16, 2);
    shield.lineTo(29, 7);
    shield.cubicTo(29, 19, 24, 26, 16, 30);
    shield.cubicTo(8, 26, 3, 19, 3, 7);
    shield.closeSubpath();
    painter.setPen(QPen(QColor(20, 50, 110), 1.5));
    painter.setBrush(QColor(40, 100, 200));
    painter.drawPath(shield);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14, 21), QPointF(22, 11)}));
    return QIcon(picture);
}

QIcon ApplicationIcon()
{
    const QIcon own = QApplication::windowIcon();
    return own.isNull() ? GeneratedIcon() : own;
}

QSystemTrayIcon::MessageIcon MessageIconOf(TBalloonType kind)
{
    switch (kind) {
    case btError:
        return QSystemTrayIcon::Critical;
    case btInfo:
        return QSystemTrayIcon::Information;
    case btWarning:
        return QSystemTrayIcon::Warning;
    case btNone:
        break;
    }
    return QSystemTrayIcon::NoIcon;
}

} // namespace

TJvTrayIcon::TJvTrayIcon(TComponent* owner) : TComponent(owner), icon_(std::make_unique<QSystemTrayIcon>())
{
    // Activation signals are turned into left- and right-click handling, run through RunHandler.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
}

TJvTrayIcon::~TJvTrayIcon() { icon_->hide(); }

bool TJvTrayIcon::NotificationAreaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TJvTrayIcon::SetActive(bool active)
{
    active_ = active;
    if (!active) {
        icon_->hide();
        return;
    }
    // The icon is set again on each activation, so a window icon set after construction is picked
    // up.
    icon_->setIcon(ApplicationIcon());
    // Without a notification area the icon stays hidden even while active, so InNotificationArea
    // stays false.
    if (NotificationAreaAvailable())
        icon_->show();
}

bool TJvTrayIcon::InNotificationArea() const { return active_ && icon_->isVisible(); }

void TJvTrayIcon::SetPopupMenu(TJvPopupMenu* menu)
{
    popupMenu_ = menu;
    // The notification area opens the context menu itself, where the mouse is.
    icon_->setContextMenu(menu != nullptr ? menu->Menu() : nullptr);
}

void TJvTrayIcon::Activated(int reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        RunHandler([this] { LeftClick(); });
        break;
    case QSystemTrayIcon::Context:
        // When a context menu is attached, the notification area opens it itself, so RightClick is
        // not called on top of it.
        if (icon_->contextMenu() == nullptr)
            RunHandler([this] { RightClick(); });
        break;
    default:
        break;
    }
}

void TJvTrayIcon::PopupAtCursor(TJvPopupMenu* menu)
{
    if (menu == nullptr)
        return;
    const QPoint at = QCursor::pos();
    menu->Popup(at.x(), at.y());
}

void TJvTrayIcon::LeftClick() { PopupAtCursor(dropDownMenu_); }

void TJvTrayIcon::RightClick() { PopupAtCursor(popupMenu_); }

void TJvTrayIcon::HideApplication()
{
    // Minimizes the application and hides the main form; ShowApplication undoes both.
    Application->Minimize();
    if (TForm* main = Application->MainForm())
        main->Hide();
}

void TJvTrayIcon::ShowApplication()
{
    Application->Restore();
    if (TForm* main = Application->MainForm())
        main->Show();
}

void TJvTrayIcon::BalloonHint(const std::string& title, const std::string& text, TBalloonType kind,
                              int delayMs, bool cancel)
{
    (void)cancel; // a new message replaces the one showing
    // Title and text are cut to MaxBalloonTitle and MaxBalloonText characters. Shown stays false
    // unless the message is actually displayed.
    TBalloonRecord balloon{title.substr(0, MaxBalloonTitle), text.substr(0, MaxBalloonText), kind, delayMs,
                           false};
    if (InNotificationArea() && QSystemTrayIcon::supportsMessages()) {
        icon_->showMessage(ToQString(balloon.Title), ToQString(balloon.Text), MessageIconOf(kind),
                           delayMs > 0 && delayMs < 10000 ? delayMs : 10000);
        balloon.Shown = true;
    }
    // Recorded and counted even when nothing could be shown.
    lastBalloon_ = std::move(balloon);
    ++balloonCount_;
}
