/*
 * Answers Qt file dialogs and popup menus the way a person would, for GUI tests.
 * WhenFileDialogOpens polls every 10 ms from an application-owned timer for a visible modal
 * QFileDialog. It runs the answer once on that dialog, or reports a gtest failure when the
 * deadline passes, and the timer deletes itself either way. The answer runs inside the modal loop
 * of the code under test, so the helper must be armed before that code opens the dialog. Accepting
 * and cancelling act through the dialog's own widgets, and ClickMenuItem sends synthetic mouse
 * events to an open QMenu.
 */
#include "tests/support/DialogHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Finds the button by its role in the button box, not by its text; gives nullptr when the dialog
// has no QDialogButtonBox child.
QAbstractButton* ButtonOfRole(QFileDialog& dialog, QDialogButtonBox::ButtonRole role)
{
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (box == nullptr)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == role)
            return button;
    return nullptr;
}

// Drops mnemonic ampersands, so "E&xit" and "Exit" compare equal.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

void SendMouse(QMenu& menu, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    // A move carries no triggering button, while a press or release names the left one; buttons is
    // the state held during the event.
    QMouseEvent event(type, QPointF(at), QPointF(menu.mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    // sendEvent delivers synchronously, so the menu has handled each event before the next one is
    // sent.
    QCoreApplication::sendEvent(&menu, &event);
}

} // namespace

QFileDialog* OpenFileDialog() { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }

void WhenFileDialogOpens(std::function<void(QFileDialog&)> answer, int timeoutMs)
{
    // Parented to the application instance so that it outlives the caller and keeps firing while a
    // modal loop runs.
    auto* timer = new QTimer(QCoreApplication::instance());
    // Counted from this call, so the time the code under test takes to open the dialog is part of
    // timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, answer = std::move(answer)] {
        if (QFileDialog* dialog = OpenFileDialog(); dialog != nullptr && dialog->isVisible()) {
            // Stopped and scheduled for deletion before answer runs, so the timer cannot fire
            // again while answer's clicks are being handled.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no file dialog opened";
        }
    });
    timer->start(10);
}

bool AcceptFileDialog(QFileDialog& dialog, const std::string& hostPath)
{
    // "fileNameEdit" is the object name of the widget-based dialog's name field; without it or an
    // accept button nothing is typed and the result is false.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QAbstractButton* accept = ButtonOfRole(dialog, QDialogButtonBox::AcceptRole);
    if (name == nullptr || accept == nullptr)
        return false;
    name->setFocus();
    name->setText(QFile::decodeName(QByteArray::fromStdString(hostPath)));
    // A disabled accept button means the dialog does not take the typed name, so false is returned
    // without a click.
    if (!accept->isEnabled())
        return false;
    accept->click();
    // A dialog still shown after the click has not accepted the path.
    return !dialog.isVisible();
}

void CancelFileDialog(QFileDialog& dialog)
{
    // Falls back to reject() when no reject-role button is found.
    if (QAbstractButton* cancel = ButtonOfRole(dialog, QDialogButtonBox::RejectRole))
        cancel->click();
    else
        dialog.reject();
}

void AnswerNextFileDialog(const std::string& hostPath, int timeoutMs)
{
    WhenFileDialogOpens(
        [hostPath](QFileDialog& dialog) {
            // A refused path cancels the dialog so that the code under test returns instead of
            // waiting on it.
            if (!AcceptFileDialog(dialog, hostPath)) {
                ADD_FAILURE() << "the file dialog refused " << hostPath;
                CancelFileDialog(dialog);
            }
        },
        timeoutMs);
}

void CancelNextFileDialog(int timeoutMs)
{
    WhenFileDialogOpens([](QFileDialog& dialog) { CancelFileDialog(dialog); }, timeoutMs);
}

bool ClickMenuItem(QMenu* menu, const std::string& caption)
{
    if (menu == nullptr || !menu->isVisible())
        return false;
    const QString wanted = Plain(QString::fromStdString(caption));
    for (QAction* action : menu->actions()) {
        // Separators and hidden or disabled items are skipped, so a caption that matches only a
        // disabled item gives false.
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled() || Plain(action->text()) != wanted)
            continue;
        // Aims at the centre of the item's rectangle, in the menu's own coordinates.
        const QPoint at = menu->actionGeometry(action).center();
        SendMouse(*menu, QEvent::MouseMove, at, Qt::NoButton);
        SendMouse(*menu, QEvent::MouseButtonPress, at, Qt::LeftButton);
        SendMouse(*menu, QEvent::MouseButtonRelease, at, Qt::NoButton);
        return true;
    }
    return false;
}

std::string MenuCaptions(const QMenu* menu)
{
    std::string captions;
    // menu must not be null here, since it is used without a check.
    for (const QAction* action : menu->actions()) {
        if (!captions.empty())
            captions += ", ";
        // Example: items "Open", a separator and "E&xit" give "Open, -, Exit".
        captions += action->isSeparator() ? std::string("-") : Plain(action->text()).toStdString();
    }
    return captions;
}
