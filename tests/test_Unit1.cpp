// The main window: its design; the settings read at every show and written by its close; the
// updater and the help text started through the shell from the program's folder.

#include "tests/support/QwnProgramFixture.h"

#include "platform/vcl/IniFiles.h"
#include "platform/win/Win.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace qwntest;
using Unit1 = QwnProgramTest;

// Checks the main window's fixed layout right after start, then saves a screenshot of it.
TEST_F(Unit1, DesignOfTheMainWindow)
{
    StartProgram();
    EXPECT_EQ(Form1->Caption(), "QWN");
    EXPECT_EQ(Form1->BorderStyle(), bsSingle);
    EXPECT_FALSE(Form1->BorderIcons().Contains(biMaximize));
    EXPECT_EQ(Form1->ClientWidth(), 472);
    EXPECT_EQ(Form1->ClientHeight(), 362);

    // Centred on the desktop at its first show.
    const QRect frame = Form1->Widget()->frameGeometry();
    // The frame centre may differ from the desktop centre by one pixel on either axis, which
    // allows for integer rounding when a width or height is odd.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(frame.center().x() - desktop.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - desktop.center().y()), 1);

    // The strips stack with no gap: banner 0 to 57, background 57 to 343 (57+286), bottom strip
    // 343 to 362 (343+19), which ends exactly at ClientHeight.
    const struct {
        const char* name;
        TImage& image;
        int left, top, width, height;
    } images[] = {
        {"Image2 (banner)", Form1->Image2, 0, 0, 472, 57},
        {"Image1 (background)", Form1->Image1, 0, 57, 472, 286},
        {"Image3 (bottom strip)", Form1->Image3, 0, 343, 472, 19},
        {"Image4 (emblem)", Form1->Image4, 176, 136, 129, 129},
    };
    for (const auto& c : images) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image.Left(), c.left);
        EXPECT_EQ(c.image.Top(), c.top);
        EXPECT_EQ(c.image.Width(), c.width);
        EXPECT_EQ(c.image.Height(), c.height);
        EXPECT_FALSE(c.image.Picture().Empty());
    }
    // Stretch is off and the picture is 129 by 129, the same as the control, so the emblem is
    // drawn at its own size and fills the control exactly.
    EXPECT_FALSE(Form1->Image4.Stretch());
    EXPECT_EQ(Form1->Image4.Picture().Width(), 129);
    EXPECT_EQ(Form1->Image4.Picture().Height(), 129);

    EXPECT_EQ(Form1->JvgLabel1.Caption(), "Quillon");
    EXPECT_EQ(Form1->JvgLabel1.Alignment(), taCenter);
    EXPECT_EQ(Form1->JvgLabel1.Font().Height(), -24);

    // The four buttons form a cross: Scan and Help share left 200, while Update and Settings share
    // top 160.
    const struct {
        TJvSpeedButton& button;
        const char* caption;
        int left, top, width, height;
    } buttons[] = {
        {Form1->JvSpeedButton1, "Scan", 200, 64, 81, 65},
        {Form1->JvSpeedButton2, "Update", 88, 160, 81, 73},
        {Form1->JvSpeedButton4, "Settings", 312, 160, 81, 73},
        {Form1->JvSpeedButton3, "Help", 200, 272, 81, 65},
    };
    for (const auto& c : buttons) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.button.Caption(), c.caption);
        EXPECT_EQ(c.button.Left(), c.left);
        EXPECT_EQ(c.button.Top(), c.top);
        EXPECT_EQ(c.button.Width(), c.width);
        EXPECT_EQ(c.button.Height(), c.height);
        EXPECT_TRUE(c.button.Flat());
        EXPECT_TRUE(c.button.Transparent());
        EXPECT_FALSE(c.button.Glyph().Empty());
        EXPECT_TRUE(c.button.Font().Style().Contains(fsBold));
        EXPECT_EQ(c.button.Font().Color(), clSilver);
    }
    SaveScreenshot(*Form1, "qwn-main-window");
}

TEST_F(Unit1, FirstStartWithoutSettingsFile)
{
    // The fixture must start without a settings file; otherwise the states checked below would
    // come from that file and not from the defaults.
    ASSERT_FALSE(std::filesystem::exists(InFolder(SettingsFile)));
    StartProgram();
    Press(Form1->JvSpeedButton4);
    ASSERT_TRUE(Form4->Visible());
    EXPECT_TRUE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton1.Checked());
    EXPECT_FALSE(Form4->RadioButton3.Checked());
    SaveScreenshot(*Form4, "qwn-settings-window");
    // Only closing the main window writes the file, so a fresh start followed by showing the
    // settings window leaves no file.
    EXPECT_FALSE(std::filesystem::exists(InFolder(SettingsFile))) << "showing writes nothing";
}

// "Settings" on an open settings window brings it up as it is: nothing is loaded.
TEST_F(Unit1, SettingsPressedAgainKeepsTheStates)
{
    StartProgram();
    Press(Form1->JvSpeedButton4);
    // These presses turn the default states around: CheckBox1 goes from checked to unchecked, and
    // RadioButton3 takes the check from RadioButton1.
    Press(Form4->CheckBox1);
    Press(Form4->RadioButton3);
    // A second press on Settings must not reload anything, so the changed states stay as the test
    // left them.
    Press(Form1->JvSpeedButton4);
    EXPECT_TRUE(Form4->Visible());
    EXPECT_FALSE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton3.Checked());
    EXPECT_FALSE(Form4->RadioButton1.Checked());
}

// A change reaches the next start only through the close of the main window.
TEST_F(Unit1, ChangeSurvivesOnlyThroughClosingTheMainWindow)
{
    StartProgram();
    Press(Form1->JvSpeedButton4);
    Press(Form4->CheckBox1);
    Press(Form4->RadioButton3);
    // A restart without closing the main window loses the change: the defaults come back and no
    // file exists.
    RestartProgram(); // ended some other way
    EXPECT_TRUE(Form4->CheckBox1.Checked());
    EXPECT_TRUE(Form4->RadioButton1.Checked());
    EXPECT_FALSE(std::filesystem::exists(InFolder(SettingsFile)));

    Press(Form1->JvSpeedButton4);
    Press(Form4->CheckBox1);
    Press(Form4->RadioButton3);
    // The closed main window writes UseHeuristics from CheckBox1 (now 0), Delete from RadioButton1
    // and Ignore from RadioButton3, one key per line with CRLF endings, and the application ends.
    CloseByTitleBar(*Form1);
    EXPECT_FALSE(Form1->Visible());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(ReadHostFile(InFolder(SettingsFile)),
              std::optional<std::string>("[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n"));

    RestartProgram();
    EXPECT_FALSE(Form4->CheckBox1.Checked());
    EXPECT_FALSE(Form4->RadioButton1.Checked());
    EXPECT_TRUE(Form4->RadioButton3.Checked());
}

// Coming back from a scan shows the main window again, which reads the file again: a change
// not yet written is replaced by the file's values.
TEST_F(Unit1, ReturningFromAScanReloadsTheSettings)
{
    // In this file Ignore=1, so the program starts with RadioButton3 checked; the presses that
    // follow change both states without writing them.
    WriteHostFile(InFolder(SettingsFile), "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n");
    drives_.MakeFile('C', "scan/clean.txt", Clean());
    StartProgram();
    ASSERT_TRUE(Form4->RadioButton3.Checked());
    Press(Form1->JvSpeedButton4);
    Press(Form4->CheckBox1);
    Press(Form4->RadioButton1);
    Press(Form4->Button1);

    ChooseFolder(drives_.Host('C', "scan"));
    ASSERT_TRUE(Form5->Visible());
    // The change is still visible during the scan, which shows that the scan itself does not read
    // the file.
    EXPECT_FALSE(Form4->CheckBox1.Checked()) << "the scan itself loads nothing";
    // Closing the scanning window shows the main window again, which reloads the file: CheckBox1
    // comes back checked and RadioButton3 comes back selected.
    CloseByTitleBar(*Form3);

    ASSERT_TRUE(Form1->Visible());
    EXPECT_TRUE(Form4->CheckBox1.Checked());
    EXPECT_FALSE(Form4->RadioButton1.Checked());
    EXPECT_TRUE(Form4->RadioButton3.Checked());
}

// A settings file that Windows' profile functions wrote in Unicode, with its byte-order mark:
// "Delete=0" keeps the infected file, and the save at the end rewrites the keys where they
// stand, in the file's encoding.
TEST_F(Unit1, SettingsFileWithAByteOrderMark)
{
    // Each case gives the file as written and the bytes expected after the save; only
    // UseHeuristics changes, from 1 to 0, and the byte-order mark stays.
    const struct {
        const char* name;
        std::string file;
        std::string saved;
    } cases[] = {
        {"UTF-8", "\xEF\xBB\xBF[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n",
         "\xEF\xBB\xBF[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n"},
        {"UTF-16", Utf16File(u"[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n"),
         Utf16File(u"[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n")},
    };
    // Only the first case calls StartProgram; later cases find a program already started, so they
    // call RestartProgram.
    bool started = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHostFile(InFolder(SettingsFile), c.file);
        // Totals(1, 1, 0) below means one file scanned, one hit and none deleted, because Delete=0
        // selects ignore.
        drives_.MakeFile('C', "scan/known.com", DigestKnown());
        if (started)
            RestartProgram();
        else
            StartProgram();
        started = true;
        EXPECT_FALSE(Form4->RadioButton1.Checked());

        ChooseFolder(drives_.Host('C', "scan"));
        ASSERT_TRUE(Form5->Visible());
        EXPECT_EQ(Totals(), Totals(1, 1, 0));
        EXPECT_TRUE(std::filesystem::exists(drives_.Host('C', "scan/known.com")));

        CloseByTitleBar(*Form3);
        Press(Form1->JvSpeedButton4);
        // Toggling CheckBox1 is the only change made, so the saved file differs from the original
        // only in UseHeuristics.
        Press(Form4->CheckBox1);
        CloseByTitleBar(*Form1);
        EXPECT_TRUE(Application->Terminated());
        EXPECT_EQ(ReadHostFile(InFolder(SettingsFile)), std::optional<std::string>(c.saved));
    }
}

TEST_F(Unit1, ReadOnlySettingsFileKeepsTheProgramRunning)
{
    const std::string before = "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n";
    WriteHostFile(InFolder(SettingsFile), before);
    // With mode 0444 the save at close fails, which must produce a message box and not end the
    // program.
    ASSERT_EQ(::chmod(InFolder(SettingsFile).c_str(), 0444), 0);
    StartProgram();
    Press(Form1->JvSpeedButton4);
    Press(Form4->RadioButton3);

    // The answer is queued before the close so the modal box is dismissed with Ok and the test
    // does not block.
    const auto box = AnswerNextBox(QMessageBox::Ok);
    CloseByTitleBar(*Form1);
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Quillon");
    EXPECT_NE(box->Text.find(DataFilePath(SettingsFile)), std::string::npos) << box->Text;
    // After the failed save the window stays open, the application keeps running, and the file
    // keeps its old bytes.
    EXPECT_TRUE(Form1->Visible());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(ReadHostFile(InFolder(SettingsFile)), std::optional<std::string>(before));
    EXPECT_TRUE(Form4->RadioButton3.Checked()) << "the controls keep their states";

    // The program goes on, and a later close tries again.
    Press(Form1->JvSpeedButton1);
    EXPECT_TRUE(Form2->Visible());
    // Once write permission is back, a second close succeeds and writes the RadioButton3 choice
    // made earlier, Ignore=1.
    ASSERT_EQ(::chmod(InFolder(SettingsFile).c_str(), 0644), 0);
    CloseByTitleBar(*Form1);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_NE(ReadHostFile(InFolder(SettingsFile)).value_or("").find("Ignore=1"), std::string::npos);
}

// The process's own working folder and the layer's current folder both elsewhere.
class ElsewhereCurrentFolder {
public:
    // Moves the process working folder to "/" and the layer's current folder to the given one, and
    // restores both on destruction; the program can then find its files only through its own
    // folder.
    explicit ElsewhereCurrentFolder(const std::string& windowsFolder)
        : saved_(std::filesystem::current_path()), savedWindows_(win::GetCurrentDirectory())
    {
        std::filesystem::current_path("/");
        win::SetCurrentDirectory(windowsFolder);
    }
    ~ElsewhereCurrentFolder()
    {
        std::filesystem::current_path(saved_);
        win::SetCurrentDirectory(savedWindows_);
    }

private:
    std::filesystem::path saved_;
    std::string savedWindows_;
};

// PATH with a folder of stand-in programs in front, or only that folder.
class StandInPath {
public:
    // With alone false, the folder goes in front of the saved PATH, for example "/x" with
    // "/usr/bin" gives "/x:/usr/bin", or it falls back to "/usr/bin:/bin" when PATH is unset; with
    // alone true, PATH holds only the folder. The destructor restores the saved value, or unsets
    // PATH if there was none.
    StandInPath(const std::string& folder, bool alone)
    {
        if (const char* path = std::getenv("PATH"))
            saved_ = path;
        const std::string path = alone ? folder : folder + ":" + saved_.value_or("/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
    }
    ~StandInPath()
    {
        if (saved_)
            ::setenv("PATH", saved_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> saved_;
};

// Adds a shell shebang line and marks the file executable; a failed chmod stops the calling test
// through the ASSERT, which returns from this function.
void WriteScript(const std::string& path, const std::string& body)
{
    WriteHostFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST_F(Unit1, UpdateStartsTheUpdaterFromTheProgramFolder)
{
    // The program files of this platform have no ".exe"; the stand-in notes its arguments.
    WriteScript(InFolder("fetchup"), "echo \"$#\" > \"$0.ran\"\n");
    StartProgram();
    drives_.MakeFolder('D', "work");
    ElsewhereCurrentFolder elsewhere(drives_.Windows('D', "work"));
    scantest::BoxAnswerer boxes;
    Press(Form1->JvSpeedButton2);
    // The updater runs on its own, so the test polls until its note appears.
    ASSERT_TRUE(WaitUntil([this] { return ReadHostFile(InFolder("fetchup.ran")).value_or("") == "0\n"; }));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(Form1->Visible());
}

TEST_F(Unit1, HelpOpensTheReadmeOfTheProgramFolder)
{
    WriteHostFile(InFolder(HelpText), "help\n");
    const std::string bin = drives_.MakeFolder('D', "stand-ins");
    // The note appears whole (renamed into place), so its existence means it can be read.
    WriteScript(bin + "/xdg-open",
                "d=$(dirname \"$0\"); printf '%s' \"$1\" > \"$d/opened.part\" && mv \"$d/opened.part\" \"$d/opened\"\n");
    StandInPath path(bin, false);
    StartProgram();
    drives_.MakeFolder('C', "work");
    ElsewhereCurrentFolder elsewhere(drives_.Windows('C', "work"));
    scantest::BoxAnswerer boxes;
    Press(Form1->JvSpeedButton3);
    ASSERT_TRUE(WaitUntil([&] { return ReadHostFile(bin + "/opened").has_value(); }));
    // The two values are compared as filesystem paths rather than as plain strings.
    EXPECT_EQ(std::filesystem::path(ReadHostFile(bin + "/opened").value()),
              std::filesystem::path(InFolder(HelpText)));
    EXPECT_TRUE(boxes.Texts().empty());
}

// Nothing to start or nothing to open it with: no message, and the program goes on.
TEST_F(Unit1, MissingUpdaterOrHelpShowsNothing)
{
    const std::string bin = drives_.MakeFolder('D', "empty-bin");
    // PATH holds only an empty folder, so no program found through PATH exists and the updater
    // file was never written.
    StandInPath path(bin, true); // no xdg-open anywhere
    StartProgram();
    const struct {
        const char* name;
        bool readme;
        TJvSpeedButton& button;
    } cases[] = {
        {"no fetchup", false, Form1->JvSpeedButton2},
        {"no readme.txt", false, Form1->JvSpeedButton3},
        {"readme.txt, nothing to open it", true, Form1->JvSpeedButton3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The readme is written only in the third case and remains for later presses.
        if (c.readme)
            WriteHostFile(InFolder(HelpText), "help\n");
        scantest::BoxAnswerer boxes;
        Press(c.button);
        EXPECT_TRUE(boxes.Texts().empty());
        EXPECT_TRUE(Form1->Visible());
        // After each failed start, Scan must still open the target choice; closing it returns the
        // program to the main window for the next case.
        Press(Form1->JvSpeedButton1);
        EXPECT_TRUE(Form2->Visible()) << "the program goes on";
        Form2->Close();
    }
}

} // namespace

// Runs the tests through RunInOwnProgramFolder and returns its result as the exit code.
int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
