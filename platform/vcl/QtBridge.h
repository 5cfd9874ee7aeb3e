#pragma once
// For the layers' sources only (never the programs'): the crossing between the programs' 8-bit
// texts and Qt's, the message box every layer box goes through, and an event hook.
// Texts are bytes in the user's locale (as the Windows code page is for the programs), so they
// are shown through the locale's decoding; controls keep the bytes they were given, so what
// the programs read back is exactly what they set.

#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

inline QString ToQString(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Runs a modal message box on the GUI thread (handed over to it from any other thread) and
// returns the button that closed it; closing it otherwise counts as its escape button.
QMessageBox::StandardButton ExecMessageBox(QMessageBox::Icon icon, const std::string& title,
                                           const std::string& text, QMessageBox::StandardButtons buttons);

// Calls action whenever the watched object receives an event of the given type; lives as long
// as the watched object.
class EventHook : public QObject {
public:
    EventHook(QObject* watched, QEvent::Type type, std::function<void()> action)
        : QObject(watched), type_(type), action_(std::move(action))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == type_)
            action_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};
