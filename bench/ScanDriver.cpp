// scan-driver: runs qwn's own windows under the offscreen platform, as the program starts them
// (settings and data files from this program's folder), scans one target as a person would and
// prints what the scan found; `scan-driver --help` says how (HelpText below).
//
// The driver presses "Scan", checks the target's radio button and presses "OK"; the folder
// browser or file dialog is answered with the target through the dialogs' answer for tools, in
// the Windows form the layer gives the host path, so a name that is no text (bytes that are not
// UTF-8) reaches the walk as it is. Message boxes that come up are answered with their default
// button and reported on the error output. Then it closes the main window, which saves the
// settings as the program does.
//
// A tool for tests and benchmarks: it waits for nothing but the events it answers.

#include "platform/jvcl/JvDialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Win.h"
#include "scanner/Startup.h"
#include "scanner/Unit1.h"
#include "scanner/Unit2.h"
#include "scanner/Unit3.h"
#include "scanner/Unit5.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

enum class TargetKind { Drives, Folder, File };

struct Target {
    TargetKind kind = TargetKind::Drives;
    std::string given;       // as on the command line
    std::string windowsPath; // what the dialog is answered with
};

constexpr char Usage[] = "usage: scan-driver --drives | --folder PATH | --file PATH | --help\n";

constexpr char HelpText[] =
    "\n"
    "Runs qwn's windows offscreen with the settings and data files beside this program, scans\n"
    "every ready drive, the folder PATH, or the file PATH and the files of its name in the\n"
    "folders below it, and prints each row of the hit list (Location, Diagnostic and Action,\n"
    "separated by tabs), then the three totals of the results window, one a line.\n"
    "\n"
    "PATH is a host path, taken as the bytes it is (absolute, or relative to the working\n"
    "folder), or a Windows-form path such as C:\\data; write ./c:x for a host name that\n"
    "begins like one.\n"
    "\n"
    "In the rows, control characters and the backslash are written as \\t, \\n, \\r, \\\\ and\n"
    "\\xNN, so that each row is one line: the Location C:\\\\data\\\\a\\tb is the file \"a<TAB>b\"\n"
    "in C:\\data. So are the other characters that line readers take for line ends, U+0085,\n"
    "U+2028 and U+2029, byte for byte in their UTF-8 form (U+2028 is \\xE2\\x80\\xA8), and a byte\n"
    "0x85 that is no part of a UTF-8 character (\\x85).\n"
    "\n"
    "Exit status: 0 when the results window came up, 1 when it did not (no such folder or file,\n"
    "a failure of the walk), 2 for a wrong command line.\n";

bool IsWindowsForm(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The target in Windows form through the layer's own mapping, which the walk uses too: a host
// path (made absolute with the working folder's bytes, never through a text decoding), or a
// Windows-form path taken to the host and back, so both are resolved alike.
bool WindowsPathOf(const std::string& given, std::string& windowsPath)
{
    std::string host;
    if (IsWindowsForm(given)) {
        const auto mapped = win::HostPath(given);
        if (!mapped) {
            std::fprintf(stderr, "scan-driver: %s lies on no ready drive\n", given.c_str());
            return false;
        }
        host = *mapped;
    } else if (given.front() == '/') {
        host = given;
    } else {
        std::error_code error;
        host = (std::filesystem::current_path(error) / given).string();
        if (error) {
            std::fprintf(stderr, "scan-driver: the working folder cannot be read: %s\n", error.message().c_str());
            return false;
        }
    }
    windowsPath = win::WindowsPath(host);
    return true;
}

// Nothing to go on with the scan, otherwise the exit status.
std::optional<int> ParseArguments(int argc, char** argv, Target& target)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--drives") == 0) {
        target.kind = TargetKind::Drives;
        return std::nullopt;
    }
    if (argc == 3 && (std::strcmp(argv[1], "--folder") == 0 || std::strcmp(argv[1], "--file") == 0)) {
        target.kind = std::strcmp(argv[1], "--folder") == 0 ? TargetKind::Folder : TargetKind::File;
        target.given = argv[2];
        if (target.given.empty()) {
            std::fprintf(stderr, "scan-driver: %s needs a path, and an empty one names nothing\n", argv[1]);
            std::fputs(Usage, stderr);
            return 2;
        }
        if (!WindowsPathOf(target.given, target.windowsPath))
            return 2;
        return std::nullopt;
    }
    std::fputs(Usage, stderr);
    return 2;
}

// The length of the well-formed UTF-8 sequence that begins at bytes[at] (no overlong form, no
// surrogate, nothing above U+10FFFF), 0 when none begins there.
std::size_t SequenceLength(std::string_view bytes, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // what the second byte may be
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// Besides LF and CR, what line readers also take for the end of a line: U+0085 (NEL), U+2028
// and U+2029 in UTF-8, and a byte 0x85 that is no part of a UTF-8 character (NEL in Latin-1).
bool EndsALine(std::string_view sequence)
{
    return sequence == "\xC2\x85" || sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9" ||
           sequence == "\x85";
}

// A field of a row as one line's part that can be read back: control characters, the
// backslash and the other line ends escaped (\t, \n, \r, \\, and \xNN byte for byte); every
// other byte as it is.
std::string Escaped(std::string_view field)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto hex = [](std::string& out, unsigned char byte) {
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size();) {
        const std::size_t length = std::max<std::size_t>(1, SequenceLength(field, i));
        const std::string_view sequence = field.substr(i, length);
        i += length;
        if (EndsALine(sequence)) {
            for (const char c : sequence)
                hex(out, static_cast<unsigned char>(c));
            continue;
        }
        const char c = sequence.front();
        const auto byte = static_cast<unsigned char>(c);
        if (length > 1 || byte >= 0x80)
            out += sequence;
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7F)
            hex(out, byte);
        else
            out += c;
    }
    return out;
}

// Answers every message box that opens while it lives, as soon as it is up, with its default
// button. A file dialog has been answered before it was asked: one that shows all the same is
// refused.
class Answerer : public QObject {
public:
    Answerer() { qApp->installEventFilter(this); }
    ~Answerer() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        // Answered from the box's own loop, once it runs.
        if (auto* dialog = qobject_cast<QFileDialog*>(watched))
            QTimer::singleShot(0, dialog, [dialog] {
                std::fprintf(stderr, "scan-driver: the dialog \"%s\" came up unanswered\n",
                             dialog->windowTitle().toLocal8Bit().constData());
                dialog->reject();
            });
        else if (auto* box = qobject_cast<QMessageBox*>(watched))
            QTimer::singleShot(0, box, [box] { AnswerBox(*box); });
        return false;
    }

private:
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
        out += Escaped(row.Caption());
        for (int k = 0; k < row.SubItems().Count(); ++k)
            out += '\t' + Escaped(row.SubItems()[k]);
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
    if (target.kind == TargetKind::Folder)
        TJvSelectDirectory::AnswerNextExecute(target.windowsPath);
    if (target.kind == TargetKind::File)
        TJvOpenDialog::AnswerNextExecute(target.windowsPath);
    int status = 0;
    {
        Answerer answerer;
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
    if (const std::optional<int> status = ParseArguments(argc, argv, target))
        return *status;
    if ((target.kind == TargetKind::Folder && !win::DirectoryExists(target.windowsPath)) ||
        (target.kind == TargetKind::File && !win::FileExists(target.windowsPath))) {
        std::fprintf(stderr, "scan-driver: there is no %s %s\n", target.kind == TargetKind::Folder ? "folder" : "file",
                     target.given.c_str());
        return 1;
    }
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
