#pragma once
// For tests that drive the program qwn as a whole: its five windows made as its program file
// makes them, in the test program's own folder (which stands for qwn's program folder, where
// the data files, qwn.ini, fetchup and readme.txt lie), with drives C: and D: mapped to fresh
// temporary folders. The test program's main must be scantest::RunInOwnProgramFolder.
//
//     TEST_F(QwnProgramTest, Something) {
//         StartProgram();                       // the main window shows, as Run shows it
//         drives_.MakeFile('C', "a/x.com", Infected());
//         ChooseFolder(drives_.Host('C', "a")); // "Scan", "Folder", "OK", the browser answered
//         EXPECT_TRUE(Form5->Visible());
//     }
//
// Buttons are pressed with a click on their widget, as the mouse gives it; the scan then runs
// inside the click, with boxes and dialogs answered from timers.

#include "platform/vcl/Forms.h"
#include "scanner/DataFiles.h"
#include "scanner/Startup.h"
#include "scanner/Unit1.h"
#include "scanner/Unit2.h"
#include "scanner/Unit3.h"
#include "scanner/Unit4.h"
#include "scanner/Unit5.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/HostFiles.h"
#include "tests/support/ScanWindowFixture.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qwntest {

// A click on the control's button (a push button, radio button, check box or speed button).
inline void Press(const TControl& control)
{
    auto* button = qobject_cast<QAbstractButton*>(control.Widget());
    ASSERT_NE(button, nullptr) << "not a button";
    ASSERT_TRUE(button->isVisible()) << "pressing a button that is not shown";
    button->click();
}

// The title bar's close button of a window.
inline void CloseByTitleBar(TForm& form)
{
    form.Widget()->close();
}

// The caption, Diagnostic and Action of each row of the hit list.
inline std::vector<std::vector<std::string>> Rows()
{
    std::vector<std::vector<std::string>> rows;
    const TListItems& items = Form3->ListView1.Items();
    for (int i = 0; i < items.Count(); ++i) {
        std::vector<std::string> row{items[i].Caption()};
        for (int k = 0; k < items[i].SubItems().Count(); ++k)
            row.push_back(items[i].SubItems()[k]);
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<std::string> Row(const std::string& path, const std::string& action = DeletedText)
{
    return {path, InfectedText, action};
}

// The three labels of the results window.
inline std::vector<std::string> Totals()
{
    return {Form5->Label1.Caption(), Form5->Label2.Caption(), Form5->Label3.Caption()};
}

inline std::vector<std::string> Totals(int scanned, int infected, int removed)
{
    return {"Files scanned: " + std::to_string(scanned), "Infected: " + std::to_string(infected),
            "Removed: " + std::to_string(removed)};
}

// What the counters say, in the labels' words.
inline std::vector<std::string> Counters()
{
    return Totals(Form3->ScannedCount, Form3->InfectedCount, Form3->RemovedCount);
}

// Contents of files that the data files written by WriteKnownDataFiles detect, one stage each.
inline std::string DigestKnown() { return "a file known by its digest\n"; }
inline std::string HeuristicKnown() { return "header ... QWN-TEST-PATTERN ... trailer\n"; }
inline std::string Clean() { return "nothing to see here\n"; }
// Known by its first byte window (bytes 400 to 431).
inline std::string WindowKnown() { return std::string(400, 'w') + std::string(40, 'K'); }

class QwnProgramTest : public testing::Test {
protected:
    // The known data files are in place from the start: without heuristics.db every show of
    // the scanning window would raise an error box that no test answers.
    void SetUp() override
    {
        RemoveProgramFolderFiles();
        WriteKnownDataFiles();
        MakeForms();
    }

    void TearDown() override
    {
        EndProgram();
        RemoveProgramFolderFiles();
    }

    // The forms as the program file makes them.
    static void MakeForms() { StartQwn(); }

    // What the message loop does first: the main window shows.
    static void StartProgram() { Form1->Show(); }

    // The end of one run of the program (without the close of its main window) ...
    static void EndProgram()
    {
        EndQwn();
        Application->DestroyForms();
    }
    // ... and the start of the next.
    static void RestartProgram()
    {
        EndProgram();
        MakeForms();
        StartProgram();
    }

    static std::string Folder() { return scantest::ProgramFolder(); }
    static std::string InFolder(const std::string& name) { return Folder() + "/" + name; }

    // database.db, tdb.ldb and heuristics.db that detect DigestKnown, WindowKnown and
    // HeuristicKnown.
    static void WriteKnownDataFiles()
    {
        WriteDigestDatabase(Folder(), {DigestTextOf(DigestKnown())});
        WriteWindowDatabase(Folder(), {WindowTextsOf(WindowKnown()).at(0)});
        WriteHeuristicsDatabase(Folder(), {"QWN-TEST-PATTERN", "never-found-pattern"});
    }

    // "Scan", the target's radio button, "OK"; the scan (if any) runs inside the last press.
    static void PressScanAndChoose(TRadioButton& choice)
    {
        Press(Form1->JvSpeedButton1);
        Press(choice);
        Press(Form2->Button1);
    }
    // The folder browser answered with hostPath.
    static void ChooseFolder(const std::string& hostPath)
    {
        AnswerNextFileDialog(hostPath);
        PressScanAndChoose(Form2->RadioButton3);
    }
    // The file dialog answered with hostPath.
    static void ChooseFile(const std::string& hostPath)
    {
        AnswerNextFileDialog(hostPath);
        PressScanAndChoose(Form2->RadioButton4);
    }

    static void RemoveProgramFolderFiles()
    {
        for (const char* name : {DigestDatabase, WindowDatabase, HeuristicsDatabase, SettingsFile, HelpText,
                                 "fetchup", "fetchup.ran"}) {
            const std::string path = InFolder(name);
            ::chmod(path.c_str(), 0644);
            std::error_code error;
            std::filesystem::remove(path, error);
        }
    }

    TempDrives drives_{"CD"};
};

} // namespace qwntest
