#include "platform/jvcl/JvDialogs.h"

#include "platform/vcl/QtBridge.h"
#include "platform/win/Win.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

// The answers that tools gave for the next Execute of each kind.
std::optional<std::string> nextFolder;
std::optional<std::string> nextFile;

// Host paths are bytes; the dialogs show them as the file system's names.
QString HostName(const std::string& hostPath) { return QFile::decodeName(QByteArray::fromStdString(hostPath)); }

// The dialogs ask for the layer's own widgets: native dialogs cannot be driven by tests and
// would show host paths in the platform's own way.
void PrepareDialog(QFileDialog& dialog, const std::string& title)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(ToQString(title));
    dialog.setWindowModality(Qt::ApplicationModal);
    QList<QUrl> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (const auto root = win::DriveRoot(letter))
            drives.append(QUrl::fromLocalFile(HostName(*root)));
    dialog.setSidebarUrls(drives);
}

// The host path chosen in the dialog, in Windows form.
std::string ChosenWindowsPath(const QFileDialog& dialog)
{
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return {};
    return win::WindowsPath(QFile::encodeName(QDir::cleanPath(chosen.front())).toStdString());
}

// "Text files|*.txt;*.log|All|*.*" as the dialog's name filters ("Text files (*.txt *.log)").
QStringList NameFilters(const std::string& filter)
{
    QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1].trimmed();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "*.*" means every file, names without a dot included.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters.append(parts[i].trimmed() + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

} // namespace

void TJvSelectDirectory::AnswerNextExecute(std::string windowsPath)
{
    nextFolder = std::move(windowsPath);
}

void TJvOpenDialog::AnswerNextExecute(std::string windowsPath)
{
    nextFile = std::move(windowsPath);
}

bool TJvSelectDirectory::Execute()
{
    if (auto answer = std::exchange(nextFolder, std::nullopt)) {
        Directory = win::DirectoryExists(*answer) ? std::move(*answer) : std::string();
        return !Directory.empty();
    }
    QFileDialog dialog(QApplication::activeWindow());
    PrepareDialog(dialog, Title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(QDir::rootPath());
    Directory.clear();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Directory = ChosenWindowsPath(dialog);
    return !Directory.empty();
}

bool TJvOpenDialog::Execute()
{
    if (auto answer = std::exchange(nextFile, std::nullopt)) {
        if (!win::FileExists(*answer))
            return false;
        FileName = std::move(*answer);
        return true;
    }
    QFileDialog dialog(QApplication::activeWindow());
    PrepareDialog(dialog, Title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!Filter.empty())
        dialog.setNameFilters(NameFilters(Filter));

    std::optional<std::string> start;
    if (!FileName.empty())
        start = win::HostPath(FileName);
    if (start && win::FileExists(FileName))
        dialog.selectFile(HostName(*start));
    else if (const auto current = win::HostPath(win::GetCurrentDirectory()))
        dialog.setDirectory(HostName(*current));

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const std::string chosen = ChosenWindowsPath(dialog);
    if (chosen.empty())
        return false;
    FileName = chosen;
    return true;
}
