/*
 * Shows Qt message boxes for the dialog calls. MessageDlg turns the dialog type into an icon and
 * title and the button set into Qt standard buttons, then maps the clicked button back to a modal
 * result. ShowMessage shows a plain box with one OK button. Both go through ExecMessageBox, which
 * hands itself to the GUI thread when called from another thread.
 */
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/Threads.h"

#include <QAbstractButton>
#include <utility>

QMessageBox::StandardButton ExecMessageBox(QMessageBox::Icon icon, const std::string& title,
                                           const std::string& text, QMessageBox::StandardButtons buttons)
{
    // Off the GUI thread the same call goes to TThread::Synchronize, and its answer is read once
    // Synchronize returns.
    if (!IsGuiThread()) {
        auto answer = QMessageBox::NoButton;
        TThread::Synchronize([&] { answer = ExecMessageBox(icon, title, text, buttons); });
        return answer;
    }
    Application->Initialize();
    QMessageBox box(icon, ToQString(title), ToQString(text), buttons);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A box closed without a clicked button answers NoButton, which ResultOf turns into mrNone.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

namespace {

// Pairs each dialog button with its Qt button; mbAll has no entry, so it is ignored when present
// in the set.
constexpr std::pair<TMsgDlgBtn, QMessageBox::StandardButton> kButtons[] = {
    {mbYes, QMessageBox::Yes},         {mbNo, QMessageBox::No},
    {mbOK, QMessageBox::Ok},           {mbCancel, QMessageBox::Cancel},
    {mbAbort, QMessageBox::Abort},     {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},   {mbNoToAll, QMessageBox::NoToAll},
    {mbYesToAll, QMessageBox::YesToAll}, {mbHelp, QMessageBox::Help},
    {mbClose, QMessageBox::Close},
};

TModalResult ResultOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Cancel:
        return mrCancel;
    case QMessageBox::Abort:
        return mrAbort;
    case QMessageBox::Retry:
        return mrRetry;
    case QMessageBox::Ignore:
        return mrIgnore;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Close:
        return mrClose;
    case QMessageBox::Help:
        return mrHelp;
    case QMessageBox::NoToAll:
        return mrNoToAll;
    case QMessageBox::YesToAll:
        return mrYesToAll;
    default:
        return mrNone;
    }
}

} // namespace

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::string title;
    switch (DlgType) {
    case mtWarning:
        icon = QMessageBox::Warning;
        title = "Warning";
        break;
    case mtError:
        icon = QMessageBox::Critical;
        title = "Error";
        break;
    case mtInformation:
        icon = QMessageBox::Information;
        title = "Information";
        break;
    case mtConfirmation:
        icon = QMessageBox::Question;
        title = "Confirm";
        break;
    case mtCustom:
        title = Application->Title();
        break;
    }
    QMessageBox::StandardButtons buttons;
    // For {mbYes, mbNo} this yields Yes|No, and a click on No comes back as QMessageBox::No and
    // leaves as mrNo (7). An empty set falls back to a lone OK button.
    for (const auto& [button, standard] : kButtons)
        if (Buttons.Contains(button))
            buttons |= standard;
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    return ResultOf(ExecMessageBox(icon, title, Msg, buttons));
}

void ShowMessage(const std::string& Msg)
{
    ExecMessageBox(QMessageBox::NoIcon, Application->Title(), Msg, QMessageBox::Ok);
}
