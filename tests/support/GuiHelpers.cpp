/*
 * Answers modal message boxes and waits on conditions for GUI tests. AnswerWhenShown arms an
 * application-owned timer that checks the active modal widget every 10 ms. Once that widget is a
 * visible QMessageBox with the wanted button, the timer records the box's title, text and icon
 * into a shared AnsweredBox and clicks the button. Past the limit the timer deletes itself without
 * a report, and Answered stays false. WaitUntil and WaitUntilWithoutMessages test a condition
 * about every millisecond, with or without handling messages in between.
 */
#include "tests/support/GuiHelpers.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

std::shared_ptr<const AnsweredBox> AnswerWhenShown(std::function<QAbstractButton*(QMessageBox&)> find,
                                                   std::chrono::milliseconds limit)
{
    // The application must exist before a timer can be parented to it.
    StartGui();
    // Shared with the timer's lambda so that the caller's copy is filled in after this function
    // has returned.
    auto result = std::make_shared<AnsweredBox>();
    auto* timer = new QTimer(QCoreApplication::instance()); // parented to the application
    const auto deadline = Clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, result, find, deadline] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // find gives nullptr when the box lacks the wanted button, and polling then goes on until
        // the deadline.
        QAbstractButton* button = box && box->isVisible() ? find(*box) : nullptr;
        if (button == nullptr) {
            // Expiry reports nothing, so the test only sees Answered still false.
            if (Clock::now() > deadline) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        // The fields are filled before click(), because the click may close and destroy the box.
        result->Answered = true;
        result->Title = box->windowTitle().toStdString();
        result->Text = box->text().toStdString();
        result->Icon = box->icon();
        button->click();
    });
    timer->start(10);
    return result;
}

} // namespace

void StartGui()
{
    Application->Initialize();
}

std::shared_ptr<const AnsweredBox> AnswerNextBox(QMessageBox::StandardButton button, std::chrono::milliseconds limit)
{
    // box.button gives nullptr for a standard button the box does not have, which keeps the timer
    // polling.
    return AnswerWhenShown([button](QMessageBox& box) { return box.button(button); }, limit);
}

std::shared_ptr<const AnsweredBox> AnswerNextBox(const std::string& buttonText, std::chrono::milliseconds limit)
{
    // The ampersands come out of the wanted text too, so "&Yes" and "Yes" both match a button
    // shown as "Yes".
    const QString wanted = Plain(QString::fromStdString(buttonText));
    return AnswerWhenShown(
        [wanted](QMessageBox& box) -> QAbstractButton* {
            for (QAbstractButton* button : box.buttons())
                if (Plain(button->text()) == wanted)
                    return button;
            return nullptr;
        },
        limit);
}

namespace {

bool Poll(const std::function<bool()>& done, std::chrono::milliseconds limit, bool handleMessages)
{
    const auto deadline = Clock::now() + limit;
    // done is tested before the deadline, so a condition that is already true gives true even with
    // a zero limit.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        if (handleMessages)
            Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return Poll(done, limit, true);
}

bool WaitUntilWithoutMessages(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return Poll(done, limit, false);
}

std::string SaveScreenshot(QWidget* widget, const std::string& name)
{
    if (widget == nullptr)
        return std::string();
    const char* dir = std::getenv("QWN_SCREENSHOTS");
    // An unset or empty variable falls back to a "screenshots" folder relative to the working
    // directory.
    const QString folder = QString::fromLocal8Bit(dir != nullptr && *dir != '\0' ? dir : "screenshots");
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return std::string();
    // Lets pending layout and paint requests settle first.
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(QString::fromStdString(name) + QStringLiteral(".png"));
    if (!widget->grab().save(path, "PNG"))
        return std::string();
    return path.toStdString();
}

std::string SaveScreenshot(const TControl& control, const std::string& name)
{
    return SaveScreenshot(control.Widget(), name);
}
