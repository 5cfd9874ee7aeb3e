#include "platform/vcl/Forms.h"

#include "platform/vcl/QtBridge.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "platform/win/Win.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QScreen>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <time.h>
#include <unistd.h>

namespace {

// The coarse monotonic clock (a few milliseconds fine) costs a memory read where the fine one
// reads the time stamp counter; ProcessMessages asks for the time at every call.
std::chrono::nanoseconds CoarseNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TApplication theApplication;

// The backstop for failures that escape somewhere the layer does not guard: they go to the
// error box instead of ending the program.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            Application->HandleException();
            return false;
        }
    }
};

std::string MessageOf(const std::exception& error)
{
    if (const auto* vclError = dynamic_cast<const Exception*>(&error))
        return vclError->Message();
    return error.what();
}

} // namespace

TApplication* Application = &theApplication;

void RunHandler(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        try {
            Application->HandleException();
        } catch (...) {
            std::fputs("failure while reporting a failure\n", stderr);
        }
    }
}

// ---- TForm --------------------------------------------------------------------------------

// The form's window: the title bar's close button takes the road of TForm::Close, which hides
// the window itself when the close completes.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm& form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        RunHandler([this] { form_.Close(); });
    }

private:
    TForm& form_;
};

TForm::TForm(TComponent* owner) : TWinControl(nullptr, new FormWidget(*this), owner)
{
    ApplyWindowFlags();
    // The platform's form font: Tahoma, 8 points.
    Font().SetName("Tahoma");
    Font().SetSize(8);
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string& caption)
{
    caption_ = caption;
    if (QWidget* widget = Widget())
        widget->setWindowTitle(ToQString(caption));
}

int TForm::ClientWidth() const
{
    return Widget() ? Widget()->width() : 0;
}

int TForm::ClientHeight() const
{
    return Widget() ? Widget()->height() : 0;
}

void TForm::SetClientWidth(int width)
{
    SetClientSize(width, ClientHeight());
}

void TForm::SetClientHeight(int height)
{
    SetClientSize(ClientWidth(), height);
}

void TForm::SetClientSize(int width, int height)
{
    QWidget* widget = Widget();
    if (widget == nullptr)
        return;
    if (borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin) {
        widget->resize(width, height);
    } else {
        widget->setFixedSize(width, height);
    }
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    borderStyle_ = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons)
{
    borderIcons_ = icons;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags()
{
    QWidget* widget = Widget();
    if (widget == nullptr)
        return;
    Qt::WindowFlags flags = Qt::Window;
    if (borderStyle_ == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        const bool systemMenu = borderIcons_.Contains(biSystemMenu);
        const bool plain = borderStyle_ == bsSingle || borderStyle_ == bsSizeable;
        if (systemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // As on the platform the programs were made for, the minimise and maximise buttons
        // come with the system menu only, and dialog and tool frames have neither.
        if (systemMenu && plain && borderIcons_.Contains(biMinimize))
            flags |= Qt::WindowMinimizeButtonHint;
        if (systemMenu && plain && borderIcons_.Contains(biMaximize))
            flags |= Qt::WindowMaximizeButtonHint;
        if (systemMenu && borderIcons_.Contains(biHelp))
            flags |= Qt::WindowContextHelpButtonHint;
    }
    const bool shown = widget->isVisible();
    widget->setWindowFlags(flags);
    const QSize size = widget->size();
    if (borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin) {
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        widget->setFixedSize(size);
    }
    // Changing the flags of a shown window hides it.
    if (shown)
        widget->show();
}

void TForm::PlaceOnFirstShow()
{
    if (placed_)
        return;
    placed_ = true;
    QWidget* widget = Widget();
    QRect area;
    switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
        if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
        TForm* mainForm = Application->MainForm();
        if (mainForm != nullptr && mainForm != this && mainForm->Visible() && mainForm->Widget())
            area = mainForm->Widget()->frameGeometry();
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        break;
    }
    default:
        return;
    }
    if (area.isValid()) {
        const QSize size = widget->frameGeometry().size();
        widget->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
    }
}

void TForm::SetVisible(bool visible)
{
    QWidget* widget = Widget();
    if (widget == nullptr)
        return;
    if (!visible) {
        visible_ = false;
        widget->hide();
        return;
    }
    if (visible_) {
        BringToFront();
        return;
    }
    visible_ = true;
    if (OnShow)
        RunHandler([this] { OnShow(this); });
    // The show handling may have hidden the form again.
    if (!visible_)
        return;
    PlaceOnFirstShow();
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void TForm::Show()
{
    SetVisible(true);
}

void TForm::Hide()
{
    SetVisible(false);
}

void TForm::BringToFront()
{
    QWidget* widget = Widget();
    if (widget == nullptr)
        return;
    if (widget->isMinimized())
        widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

void TForm::Close()
{
    TCloseAction action = caHide;
    // A failure here passes to the caller with nothing changed: the form stays open.
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return;
    if (Application->MainForm() == this) {
        Application->Terminate();
        Hide();
        return;
    }
    // Forms live as long as their owner, so caFree hides the form like caHide.
    if (action == caMinimize) {
        if (QWidget* widget = Widget())
            widget->showMinimized();
    } else {
        Hide();
    }
}

// ---- TApplication -------------------------------------------------------------------------

TApplication::TApplication() = default;

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    if (QCoreApplication::instance() == nullptr) {
        // Qt keeps references to both for the application's whole life.
        static int argc = 1;
        static char* argv[] = {program_invocation_name, nullptr};
        // Deliberately never deleted: destroying it after main returns would run after Qt's own
        // globals are gone. The process ends with it.
        new GuardedApplication(argc, argv);
    }
    // The programs hide every window while they keep running (the monitor lives in the tray);
    // only Terminate ends them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    // The windows were laid out for the Windows fonts; on other systems their closest
    // metric-compatible (or at least narrow enough) relatives keep captions within their controls.
    static const bool substituted = [] {
        const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                  QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")};
        for (const char* family : {"Tahoma", "MS Sans Serif", "Arial", "Verdana"})
            QFont::insertSubstitutions(QString::fromLatin1(family), sans);
        QFont::insertSubstitutions(QStringLiteral("Courier New"),
                                   {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                                    QStringLiteral("DejaVu Sans Mono")});
        return true;
    }();
    (void)substituted;
}

std::string TApplication::Title() const
{
    if (!title_.empty())
        return title_;
    std::string name = ExtractFileName(ExeName());
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form, std::function<void()> clearReference)
{
    if (mainForm_ == nullptr)
        mainForm_ = form.get();
    forms_.push_back({std::move(form), std::move(clearReference)});
}

void TApplication::Run()
{
    Initialize();
    if (mainForm_ != nullptr && !terminated_)
        mainForm_->Show();
    CheckSynchronize(); // work handed over before the loop could be woken
    while (!terminated_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    // Registered now, after Qt has made its own globals, so that the forms are released while
    // those still exist.
    static const bool releaseAtExit = [] {
        std::atexit([] { Application->DestroyForms(); });
        return true;
    }();
    (void)releaseAtExit;
}

void TApplication::ProcessMessages()
{
    if (!IsGuiThread())
        return;
    if (QCoreApplication::instance() != nullptr) {
        const std::chrono::nanoseconds now = CoarseNow();
        if (now - lastEventPass_ >= EventPassInterval) {
            lastEventPass_ = now;
            QCoreApplication::processEvents();
        }
    }
    CheckSynchronize();
}

void TApplication::Terminate()
{
    if (!IsGuiThread()) {
        TThread::Queue([this] { Terminate(); });
        return;
    }
    terminated_ = true;
    if (loop_ != nullptr)
        loop_->exit(0);
}

std::string TApplication::ExeName() const
{
    // Read once: the data files are found beside the program for every checked file.
    static const std::string host = [] {
        std::string path(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return path;
    }();
    return host.empty() ? std::string() : win::WindowsPath(host);
}

void TApplication::ShowException(const std::exception& error)
{
    const std::string message = MessageOf(error);
    if (!IsGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", Title().c_str(), message.c_str());
        return;
    }
    ExecMessageBox(QMessageBox::Critical, Title(), message, QMessageBox::Ok);
}

void TApplication::HandleException()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception("Unknown failure"));
    }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    default:
        break;
    }
    switch (ExecMessageBox(icon, caption, text, buttons)) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

void TApplication::Minimize()
{
    for (auto& owned : forms_)
        if (owned.form->Visible() && owned.form->Widget())
            owned.form->Widget()->showMinimized();
}

void TApplication::Restore()
{
    for (auto& owned : forms_)
        if (owned.form->Visible() && owned.form->Widget() && owned.form->Widget()->isMinimized())
            owned.form->Widget()->showNormal();
}

void TApplication::DestroyForms()
{
    mainForm_ = nullptr;
    while (!forms_.empty()) {
        OwnedForm owned = std::move(forms_.back());
        forms_.pop_back();
        owned.form.reset();
        owned.clearReference();
    }
    // What is still queued may refer to the forms just released.
    DiscardQueuedCalls();
    terminated_ = false;
}
