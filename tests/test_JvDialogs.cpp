// The folder browser and the open-file dialog, answered as a person would.

#include "platform/jvcl/JvDialogs.h"
#include "platform/vcl/Forms.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>


namespace {

class JvDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartGui();
    }

    // The fixture is created anew for each test, so every test gets fresh C and D drives.
    TempDrives drives{"CD"};
};

struct FolderCase {
    const char* typed; // below the base folder of the drives
    const char* expected;
};

TEST_F(JvDialogsTest, FolderBrowserReturnsWindowsFormPaths)
{
    drives.MakeFolder('C', "sub/inner");
    drives.MakeFolder('D', "data");
    const FolderCase cases[] = {
        {"D", "D:\\"},                // a drive root keeps its separator
        {"C/", "C:\\"},
        {"C/sub/inner", "C:\\sub\\inner"},
        {"C/sub/inner/", "C:\\sub\\inner"}, // no trailing separator
        {"D/data", "D:\\data"},
    };
    // A new TJvSelectDirectory per case keeps one answer from affecting the next.
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.typed);
        TJvSelectDirectory dd;
        dd.Title = "Select Folder to scan";
        // The host path is the drives' base folder plus the typed part, whose first component is
        // the drive letter, as the expected results show.
        AnswerNextFileDialog(drives.Base() + "/" + c.typed);
        ASSERT_TRUE(dd.Execute());
        EXPECT_EQ(dd.Directory, c.expected);
    }
}

TEST_F(JvDialogsTest, FolderBrowserIsTitledAndStartsAtTheTopWithTheDrivesAtHand)
{
    TJvSelectDirectory dd;
    dd.Title = "Select Folder to scan";
    QString title;
    QString start;
    QList<QUrl> sidebar;
    bool directoriesOnly = false;
    WhenFileDialogOpens([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        start = dialog.directory().absolutePath();
        sidebar = dialog.sidebarUrls();
        directoriesOnly = dialog.fileMode() == QFileDialog::Directory;
        CancelFileDialog(dialog);
    });
    EXPECT_FALSE(dd.Execute());
    EXPECT_EQ(title.toStdString(), "Select Folder to scan");
    // The dialog opens at the host file system's root.
    EXPECT_EQ(start, QDir::rootPath());
    EXPECT_TRUE(directoriesOnly);
    // The sidebar holds one entry per drive, C before D, each pointing at that drive's host
    // folder.
    ASSERT_EQ(sidebar.size(), 2);
    EXPECT_EQ(sidebar[0].toLocalFile().toStdString(), drives.Host('C'));
    EXPECT_EQ(sidebar[1].toLocalFile().toStdString(), drives.Host('D'));
}

TEST_F(JvDialogsTest, CancelledFolderBrowserLeavesDirectoryEmpty)
{
    TJvSelectDirectory dd;
    AnswerNextFileDialog(drives.Host('C'));
    ASSERT_TRUE(dd.Execute());
    ASSERT_EQ(dd.Directory, "C:\\");

    CancelNextFileDialog();
    EXPECT_FALSE(dd.Execute());
    // A cancel clears Directory even though the previous Execute had filled it.
    EXPECT_EQ(dd.Directory, "");
}

TEST_F(JvDialogsTest, OpenDialogChoosesAFile)
{
    drives.MakeFile('D', "dir/sample.bin", "x");
    TJvOpenDialog od;
    od.Title = "Select File to Scan";
    QString title;
    WhenFileDialogOpens([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        // AcceptFileDialog takes a host path; FileName must then come back in drive-letter form
        // with backslashes.
        EXPECT_TRUE(AcceptFileDialog(dialog, drives.Host('D', "dir/sample.bin")));
    });
    ASSERT_TRUE(od.Execute());
    EXPECT_EQ(od.FileName, "D:\\dir\\sample.bin");
    EXPECT_EQ(title.toStdString(), "Select File to Scan");
}

TEST_F(JvDialogsTest, CancelledOpenDialogReportsNoChoiceAndKeepsTheName)
{
    drives.MakeFile('C', "a.txt", "x");
    TJvOpenDialog od;
    AnswerNextFileDialog(drives.Host('C', "a.txt"));
    ASSERT_TRUE(od.Execute());

    CancelNextFileDialog();
    EXPECT_FALSE(od.Execute());
    // Unlike the folder browser, a cancelled open dialog leaves the previous FileName in place.
    EXPECT_EQ(od.FileName, "C:\\a.txt");
}

TEST_F(JvDialogsTest, OpenDialogRefusesAFileThatIsNotThere)
{
    TJvOpenDialog od;
    bool refused = false;
    WhenFileDialogOpens([&](QFileDialog& dialog) {
        // Accepting a missing file returns false and leaves the dialog open, so it is cancelled
        // explicitly to end Execute.
        refused = !AcceptFileDialog(dialog, drives.Host('C', "missing.txt"));
        CancelFileDialog(dialog);
    });
    EXPECT_FALSE(od.Execute());
    EXPECT_TRUE(refused);
    EXPECT_EQ(od.FileName, "");
}

TEST_F(JvDialogsTest, OpenDialogOpensInTheFolderOfTheLastChoiceAndTakesFilters)
{
    drives.MakeFile('D', "dir/sample.bin", "x");
    TJvOpenDialog od;
    // The drive-letter FileName must be translated into its host folder as the dialog's starting
    // directory.
    od.FileName = "D:\\dir\\sample.bin";
    od.Filter = "Text files|*.txt;*.log|All files|*.*";
    QString start;
    QStringList filters;
    WhenFileDialogOpens([&](QFileDialog& dialog) {
        start = dialog.directory().absolutePath();
        filters = dialog.nameFilters();
        CancelFileDialog(dialog);
    });
    EXPECT_FALSE(od.Execute());
    EXPECT_EQ(start.toStdString(), drives.Host('D', "dir"));
    // Filter pairs are "name|patterns": ';' between patterns becomes a space and "*.*" becomes
    // "*".
    EXPECT_EQ(filters, QStringList({"Text files (*.txt *.log)", "All files (*)"}));
}

// Tools answer the next Execute with a Windows-form path: taken byte for byte, no dialog shown,
// once; a folder or file that is not there is a cancel.
TEST_F(JvDialogsTest, AnswersOfToolsAreTakenAsTheirBytesOnce)
{
    // The folder name holds a byte outside ASCII, which must survive unchanged from answer to
    // result.
    drives.MakeFile('C', "dir\x80/x.com", "x");
    bool shown = false;
    WhenFileDialogOpens([&](QFileDialog& dialog) {
        shown = true;
        CancelFileDialog(dialog);
    });
    TJvSelectDirectory dd;
    // The answer is set through a static call, before the next Execute of any TJvSelectDirectory.
    TJvSelectDirectory::AnswerNextExecute("C:\\dir\x80");
    ASSERT_TRUE(dd.Execute());
    EXPECT_EQ(dd.Directory, "C:\\dir\x80");
    // This byte sequence differs from the folder's name, so no such folder exists and Execute
    // reports a cancel, clearing Directory.
    TJvSelectDirectory::AnswerNextExecute("C:\\dir\xEF\xBF\xBD");
    EXPECT_FALSE(dd.Execute());
    EXPECT_EQ(dd.Directory, "");

    TJvOpenDialog od;
    TJvOpenDialog::AnswerNextExecute("C:\\dir\x80\\x.com");
    ASSERT_TRUE(od.Execute());
    EXPECT_EQ(od.FileName, "C:\\dir\x80\\x.com");
    // A folder given to the open dialog counts as a cancel, and FileName keeps the earlier answer.
    TJvOpenDialog::AnswerNextExecute("C:\\dir\x80");
    EXPECT_FALSE(od.Execute());
    EXPECT_EQ(od.FileName, "C:\\dir\x80\\x.com");
    // None of the four answered calls opened a dialog.
    EXPECT_FALSE(shown);

    // Used once: the next Execute shows the dialog again.
    EXPECT_FALSE(od.Execute());
    EXPECT_TRUE(shown);
}

} // namespace
