// scan-driver: runs qwn's own windows under the offscreen platform, as the program starts them
// (settings and data files from this program's folder), scans one target as a person would and
// prints what the scan found:
//
//     scan-driver --drives | --folder PATH | --file PATH
//
// PATH is a host path ("/srv/data", or relative to the working folder) or a Windows-form path
// ("C:\data"). The driver presses "Scan", checks the target's radio button, presses "OK",
// answers the folder browser or file dialog by typing the path and accepting, and once the
// results window is up prints every row of the hit list (Location, Diagnostic and Action,
// separated by tabs) and then the results window's three labels, one a line. Then it closes
// the main window, which saves the settings as the program does. Message boxes that come up
// are answered with their default button and reported on the error output.
//
// Exit status: 0 when the results window came up, 1 when it did not (a refused path, a
// failure of the walk), 2 for a wrong command line.
//
// A tool for tests and benchmarks: it waits for nothing but the events it answers.

#include "platform/vcl/Forms.h"
#include "platform/win/Win.h"
#include "scanner/Startup.h"
#include "scanner/Unit1.h"
#include "scanner/Unit2.h"
#include "scanner/Unit3.h"
#include "scanner/Unit5.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

enum class TargetKind { Drives, Folder, File };

struct Target {
    TargetKind kind = TargetKind::Drives;
    std::string hostPath; // typed into the folder browser or the file dialog
};

constexpr char Usage[] = "usage: scan-driver --drives | --folder PATH | --file PATH\n";

bool IsWindowsForm(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A host path as given or made absolute; a Windows-form path through the drive table.
bool HostPathOf(const std::string& given, std::string& host)
{
    if (IsWindowsForm(given)) {
        const auto mapped = win::HostPath(given);
        if (!mapped) {
            std::fprintf(stderr, "scan-driver: %s lies on no ready drive\n", given.c_str());
            return false;
        }
        host = *mapped;
        return true;
    }
    std::error_code error;
    host = std::filesystem::absolute(given, error).lexically_normal().string();
    if (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return !error;
}

bool ParseArguments(int argc, char** argv, Target& target)
{
    if (argc == 2 && std::strcmp(argv[1], "--drives") == 0) {
        target.kind = TargetKind::Drives;
        return true;
    }
    if (argc == 3 && (std::strcmp(argv[1], "--folder") == 0 || std::strcmp(argv[1], "--file") == 0)) {
        target.kind = std::strcmp(argv[1], "--folder") == 0 ? TargetKind::Folder : TargetKind::File;
        return HostPathOf(argv[2], target.hostPath);
    }
    std::fputs(Usage, stderr);
    return false;
}

QAbstractButton* AcceptButton(QFileDialog& dialog)
{
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (box == nullptr)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return button;
    return nullptr;
}

// Answers every file dialog and message box that opens while it lives, as soon as it is up:
// a dialog by typing the target's path and accepting, a box with its default button.
class Answerer : public QObject {
public:
    explicit Answerer(std::string hostPath) : hostPath_(std::move(hostPath)) { qApp->installEventFilter(this); }
    ~Answerer() override { qApp->removeEventFilter(this); }

    bool Refused() const { return refused_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        // Answered from the dialog's own loop, once it runs.
        if (auto* dialog = qobject_cast<QFileDialog*>(watched))
            QTimer::singleShot(0, dialog, [this, dialog] { AnswerDialog(*dialog); });
        else if (auto* box = qobject_cast<QMessageBox*>(watched))
            QTimer::singleShot(0, box, [box] { AnswerBox(*box); });
        return false;
    }

private:
    void AnswerDialog(QFileDialog& dialog)
    {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QAbstractButton* accept = AcceptButton(dialog);
        if (name != nullptr && accept != nullptr) {
            name->setFocus();
            name->setText(QFile::decodeName(QByteArray::fromStdString(hostPath_)));
            if (accept->isEnabled())
                accept->click();
        }
        if (dialog.isVisible()) {
            std::fprintf(stderr, "scan-driver: the dialog \"%s\" refused %s\n",
                         dialog.windowTitle().toLocal8Bit().constData(), hostPath_.c_str());
            refused_ = true;
            dialog.reject();
        }
    }

    static void AnswerBox(QMessageBox& box)
    {
        std::fprintf(stderr, "scan-driver: box \"%s\": %s\n", box.windowTitle().toLocal8Bit().constData(),
                     box.text().toLocal8Bit().constData());
        QAbstractButton* button = box.defaultButton();
        if (button == nullptr && !box.buttons().isEmpty())
            button = box.buttons().front();
        if (button != nullptr)
            button->click();
        else
            box.close();
    }

    std::string hostPath_;
    bool refused_ = false;
};

// The offscreen platform's notes on what it cannot do (raise a window, and the like) are noise
// in the driver's output; everything else Qt reports goes through.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg &&
        (message.startsWith(QStringLiteral("This plugin does not support")) ||
         message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))))
        return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

// A click on the control's button, as the mouse gives it.
void Press(const TControl& control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control.Widget()))
        button->click();
}

void PrintResults()
{
    std::string out;
    const TListItems& rows = Form3->ListView1.Items();
    for (int i = 0; i < rows.Count(); ++i) {
        const TListItem& row = rows[i];
        out += row.Caption();
        for (int k = 0; k < row.SubItems().Count(); ++k)
            out += '\t' + row.SubItems()[k];
        out += '\n';
    }
    for (const TLabel* label : {&Form5->Label1, &Form5->Label2, &Form5->Label3})
        out += label->Caption() + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The person at the keyboard: one scan of the target, then the main window closed.
int Drive(const Target& target)
{
    Press(Form1->JvSpeedButton1);
    switch (target.kind) {
    case TargetKind::Drives:
        Press(Form2->RadioButton1);
        break;
    case TargetKind::Folder:
        Press(Form2->RadioButton3);
        break;
    case TargetKind::File:
        Press(Form2->RadioButton4);
        break;
    }
    int status = 0;
    {
        Answerer answerer(target.hostPath);
        Press(Form2->Button1); // the whole scan runs in here
        if (!Form5->Visible()) {
            std::fputs("scan-driver: no results window came up\n", stderr);
            status = 1;
        } else {
            PrintResults();
        }
        // The close saves the settings; a failure there is shown in a box and answered.
        if (QWidget* main = Form1->Widget())
            main->close();
    }
    if (!Application->Terminated()) {
        std::fputs("scan-driver: the main window did not close\n", stderr);
        Application->Terminate();
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Target target;
    if (!ParseArguments(argc, argv, target))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(FilterQtMessages);

    StartQwn();

    // A timer, not a queued call: the scan handles messages inside it, and queued calls are not
    // served from inside one another.
    int status = 1;
    QTimer::singleShot(0, qApp, [&target, &status] { status = Drive(target); });
    Application->Run();
    EndQwn();
    return status;
}
