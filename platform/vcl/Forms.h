#pragma once
// Forms and the application object with its message loop.
//
// Show and close rules:
// - Show runs OnShow only on the hidden-to-visible step; showing a visible form only brings it
//   to the front. A failure raised inside OnShow goes to the application's error box and the
//   show goes on.
// - Close runs OnClose with Action caHide; caNone keeps the form open. A failure raised inside
//   OnClose passes to Close's caller (from the message loop: the error box) and the form stays
//   open. The title bar's close button takes the same road.
// - Closing the main form ends the application once its close handling has returned normally.

#include "platform/vcl/Controls.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QEventLoop;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner = nullptr);
    ~TForm() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    // Where the form goes when it is first shown: poDesigned keeps Left and Top, the centre
    // positions centre it on the screen (poMainFormCenter on the main form).
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    // bsSingle and bsDialog fix the size; bsDialog also drops the minimise and maximise buttons.
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);

    bool Visible() const override { return visible_; }
    void SetVisible(bool visible) override;
    void Show();
    void Hide();
    void Close();
    void BringToFront() override;

    TNotifyEvent OnShow;
    TCloseEvent OnClose;

protected:
    void SetClientSize(int width, int height) override;

private:
    void ApplyWindowFlags();
    void PlaceOnFirstShow();

    std::string caption_;
    TPosition position_ = poDesigned;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
    bool visible_ = false;
    bool placed_ = false;
};

// Flags and results of TApplication::MessageBox.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Creates the Qt application object unless one exists.
    void Initialize();

    // The title of the application's error boxes and plain boxes; by default the name of the
    // running program.
    std::string Title() const;
    void SetTitle(const std::string& title) { title_ = title; }

    // Creates a form of class T (constructed from this application as owner when T accepts
    // one, and from args after it) and sets reference to it. The first form created becomes
    // the main form. The application releases its forms at program end and then clears
    // reference, which must live that long (the programs' form variables are globals).
    template <class T, class... Args>
    void CreateForm(T*& reference, Args&&... args);
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form, then handles messages until the application ends.
    void Run();
    // Handles the pending messages once, both queues of handed-over work included, and returns.
    // Callers handle messages after every small step of a long task (each listed file, each
    // 1 KiB block read), and a pass of the event loop polls every event source and repaints
    // what changed; so a pass runs only once the last one is EventPassInterval old (input is
    // then still answered at once, and the windows repaint as often as a screen shows
    // frames), while the queues of handed-over work are served at every call.
    void ProcessMessages();
    static constexpr std::chrono::milliseconds EventPassInterval{10};
    // Ends the message loop once the handler running now has returned.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The running executable's path in Windows form.
    std::string ExeName() const;

    // The error box: the failure's message, titled with Title.
    void ShowException(const std::exception& error);
    // Shows the failure being handled now (inside a catch block) in the error box.
    void HandleException();
    // A modal box with the given text, caption and MB_ flags; IDOK, IDYES, IDNO or IDCANCEL.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags = MB_OK);

    // Minimises every visible form; Restore shows them normally again.
    void Minimize();
    void Restore();

    // Releases the forms made by CreateForm (last made, first released), clears their
    // references and the main form, and lets a new Run begin. Runs at program end; tests call
    // it between cases.
    void DestroyForms();

private:
    void AdoptForm(std::unique_ptr<TForm> form, std::function<void()> clearReference);

    struct OwnedForm {
        std::unique_ptr<TForm> form;
        std::function<void()> clearReference;
    };
    std::vector<OwnedForm> forms_;
    TForm* mainForm_ = nullptr;
    std::string title_;
    bool terminated_ = false;
    QEventLoop* loop_ = nullptr;
    std::chrono::nanoseconds lastEventPass_{std::chrono::nanoseconds::min() / 2}; // on the coarse clock
};

extern TApplication* Application;

// Runs an event handler as the message loop does: a failure that escapes it is shown in the
// application's error box. For handlers that the layer calls from Qt's signals and events.
void RunHandler(const std::function<void()>& handler) noexcept;

template <class T, class... Args>
void TApplication::CreateForm(T*& reference, Args&&... args)
{
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
    std::unique_ptr<T> form;
    if constexpr (std::is_constructible_v<T, TComponent*, Args...>)
        form = std::make_unique<T>(this, std::forward<Args>(args)...);
    else
        form = std::make_unique<T>(std::forward<Args>(args)...);
    reference = form.get();
    AdoptForm(std::move(form), [&reference] { reference = nullptr; });
}
