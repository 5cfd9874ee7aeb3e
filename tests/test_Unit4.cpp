/*
 * Tests of the settings window: its designed geometry, captions and initial check states, a
 * screenshot the size of its client area, the LoadSettings and SaveSettings round trip against a
 * table of settings file contents, a refused save on a read-only file, and what the OK button
 * does. The fixture gives each test a fresh TForm4, points the global Form4 at it and deletes the
 * settings file before and after. Each test leaves the file absent again, so no test sees
 * another's settings.
 */
#include "scanner/Unit4.h"

#include "platform/vcl/SysUtils.h"
#include "scanner/DataFiles.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/HostFiles.h"
#include "tests/support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace {

// The three choices as one value, in the order heuristics, delete, ignore, matching CheckBox1,
// RadioButton1 and RadioButton3 in StatesOf and SetStates.
struct States {
    bool heuristics;
    bool deleteThem;
    bool ignoreThem;
};

States StatesOf(const TForm4& form)
{
    return {form.CheckBox1.Checked(), form.RadioButton1.Checked(), form.RadioButton3.Checked()};
}

void SetStates(TForm4& form, States states)
{
    form.CheckBox1.SetChecked(states.heuristics);
    form.RadioButton1.SetChecked(states.deleteThem);
    form.RadioButton3.SetChecked(states.ignoreThem);
}

// Turns the states into words so that a failed comparison is readable; for example {true, false,
// true} gives "heuristics on, delete not checked, ignore checked".
std::string Describe(States s)
{
    return std::string("heuristics ") + (s.heuristics ? "on" : "off") + ", delete " +
           (s.deleteThem ? "checked" : "not checked") + ", ignore " + (s.ignoreThem ? "checked" : "not checked");
}

// Each test gets a fresh settings window as Form4 and the program folder without qwn.ini.
class Unit4 : public ::testing::Test {
protected:
    // Removing the file first means leftovers from an earlier run cannot reach the new form; Form4
    // is then set so that code reaching the window through that global sees this test's form.
    void SetUp() override
    {
        RemoveSettings();
        form_ = std::make_unique<TForm4>();
        Form4 = form_.get();
    }
    // Form4 is cleared before the form is destroyed so the global never points at a freed window.
    void TearDown() override
    {
        Form4 = nullptr;
        form_.reset();
        RemoveSettings();
    }

    // std::remove's result is ignored, so a file that is already absent is not an error.
    void RemoveSettings() const { std::remove(ini_.c_str()); }

    // The settings file's host path, which tests write, chmod and read directly to compare bytes.
    std::string ini_ = scantest::ProgramFolder() + "/" + SettingsFile;
    std::unique_ptr<TForm4> form_;
};

TEST_F(Unit4, WindowAsDesigned)
{
    const TForm4& f = *form_;
    EXPECT_EQ(f.Caption(), "Settings");
    EXPECT_EQ(f.ClientWidth(), 232);
    EXPECT_EQ(f.ClientHeight(), 185);
    EXPECT_EQ(f.BorderStyle(), bsSingle);
    EXPECT_TRUE(f.BorderIcons() == (TBorderIcons{biSystemMenu, biMinimize}));
    EXPECT_EQ(f.Position(), poDesigned);
    EXPECT_EQ(f.Left(), 483);
    EXPECT_EQ(f.Top(), 379);
    EXPECT_EQ(f.Font().Name(), "Tahoma");
    EXPECT_FALSE(f.Visible());

    const struct {
        const TControl* control;
        std::string caption;
        const TWinControl* parent;
        int left, top, width, height, tabOrder;
    } controls[] = {
        {&f.CheckBox1, f.CheckBox1.Caption(), &f, 8, 16, 113, 17, 0},
        {&f.GroupBox1, f.GroupBox1.Caption(), &f, 8, 40, 217, 97, 1},
        {&f.RadioButton1, f.RadioButton1.Caption(), &f.GroupBox1, 16, 32, 113, 17, 0},
        {&f.RadioButton3, f.RadioButton3.Caption(), &f.GroupBox1, 16, 56, 113, 17, 1},
        {&f.Button1, f.Button1.Caption(), &f, 80, 152, 75, 25, 2},
    };
    // Kept in the same order as controls; each caption both labels the trace and is compared,
    // including the group box's leading and trailing spaces.
    const std::string captions[] = {"Enable heuristics", " When infected file are found: ", "Delete them",
                                    "Ignore them", "OK"};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const auto& c = controls[i];
        SCOPED_TRACE(captions[i]);
        EXPECT_EQ(c.caption, captions[i]);
        EXPECT_EQ(c.control->Parent(), c.parent);
        EXPECT_EQ(c.control->Left(), c.left);
        EXPECT_EQ(c.control->Top(), c.top);
        EXPECT_EQ(c.control->Width(), c.width);
        EXPECT_EQ(c.control->Height(), c.height);
        EXPECT_EQ(c.control->TabOrder(), c.tabOrder);
    }
    // The group box holds exactly the two radio buttons, so checking one of them is meant to
    // uncheck the other.
    EXPECT_EQ(f.GroupBox1.ControlCount(), 2);
    const States design = StatesOf(f);
    EXPECT_TRUE(design.heuristics);
    EXPECT_FALSE(design.deleteThem);
    EXPECT_TRUE(design.ignoreThem);
}

TEST_F(Unit4, ScreenshotHasTheClientSize)
{
    form_->Show();
    // Show alone may not map the Qt widget at once, so the test waits for it before taking the
    // picture.
    ASSERT_TRUE(WaitUntil([&] { return form_->Widget()->isVisible(); }));
    const std::string png = SaveScreenshot(*form_, "settings-window");
    ASSERT_FALSE(png.empty());
    const QImage image(QString::fromStdString(png));
    // The image matches ClientWidth and ClientHeight, 232 by 185, so the screenshot holds the
    // client area without the frame.
    EXPECT_EQ(image.width(), 232);
    EXPECT_EQ(image.height(), 185);
    form_->Hide();
}

// Rule: LoadSettings applies UseHeuristics, Delete, Ignore in this order, each a key's value
// or its default (true, true, false), so the later radio button wins and both may end up
// unchecked; the next SaveSettings writes all three keys from the controls, keeping the rest
// of the file.
struct SettingsCase {
    const char* name;
    std::optional<std::string> file;
    States loaded;
    std::string saved;
};

// What SaveSettings writes after loading with no file: the defaults, with CR LF line ends.
const std::string kDefaultSave = "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n";

std::string UseHeuristicsFile(const std::string& value)
{
    return "[Settings]\r\nUseHeuristics=" + value + "\r\n";
}

// The expected save for a file holding only UseHeuristics: that key's parsed value followed by the
// Delete and Ignore defaults.
std::string AfterUseHeuristics(bool on)
{
    return std::string("[Settings]\r\nUseHeuristics=") + (on ? "1" : "0") + "\r\nDelete=1\r\nIgnore=0\r\n";
}

// In this table "true", "no", "2" and "-1" all load heuristics as on, and only "0" and "0x0" turn
// it off. Names match in any letter case, and the save keeps the file's own spelling and LF line
// ends, dropping the space after "=". A file without the section gets it appended after its other
// text.
const SettingsCase kSettingsCases[] = {
    {"no file: heuristics on, delete them; the save creates the section", std::nullopt, {true, true, false},
     kDefaultSave},
    {"Delete 1, Ignore 0", "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n", {true, true, false},
     "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n"},
    {"Delete 0, Ignore 1", "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n", {false, false, true},
     "[Settings]\r\nUseHeuristics=0\r\nDelete=0\r\nIgnore=1\r\n"},
    {"Delete 1, Ignore 1: the later key wins", "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=1\r\n",
     {true, false, true}, "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n"},
    {"Delete 0, Ignore 0: neither checked, both stay 0", "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=0\r\n",
     {true, false, false}, "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=0\r\n"},
    {"UseHeuristics true", UseHeuristicsFile("true"), {true, true, false}, AfterUseHeuristics(true)},
    {"UseHeuristics no", UseHeuristicsFile("no"), {true, true, false}, AfterUseHeuristics(true)},
    {"UseHeuristics 2", UseHeuristicsFile("2"), {true, true, false}, AfterUseHeuristics(true)},
    {"UseHeuristics -1", UseHeuristicsFile("-1"), {true, true, false}, AfterUseHeuristics(true)},
    {"UseHeuristics 0x0", UseHeuristicsFile("0x0"), {false, true, false}, AfterUseHeuristics(false)},
    {"names in other letter case", "[SETTINGS]\nuseheuristics = 0\nDELETE=0\nignore=1\n", {false, false, true},
     "[SETTINGS]\nuseheuristics =0\nDELETE=0\nignore=1\n"},
    {"no section: other sections and comments stay",
     "; both programs\r\n[Other]\r\nDelete=0\r\n", {true, true, false},
     "; both programs\r\n[Other]\r\nDelete=0\r\n" + kDefaultSave},
};

TEST_F(Unit4, LoadAndSaveSettings)
{
    // From the design state and from its opposite, so that nothing of the earlier state stays.
    const States starts[] = {{true, false, true}, {false, true, false}};
    // For each case and start state the file is removed and rewritten only when the case has one,
    // so every run begins from exactly the case's bytes.
    for (const SettingsCase& c : kSettingsCases) {
        for (const States start : starts) {
            SCOPED_TRACE(std::string(c.name) + "; from " + Describe(start));
            std::remove(ini_.c_str());
            if (c.file)
                WriteHostFile(ini_, *c.file);
            SetStates(*form_, start);

            LoadSettings();
            EXPECT_EQ(Describe(StatesOf(*form_)), Describe(c.loaded));
            // Comparing with the optional also checks, in the no-file case, that loading created
            // no file.
            EXPECT_EQ(ReadHostFile(ini_), c.file) << "loading wrote the file";

            SaveSettings();
            EXPECT_EQ(ReadHostFile(ini_), c.saved);
        }
    }
}

TEST_F(Unit4, ReadOnlySettingsFileIsNotChanged)
{
    const std::string before = "[Settings]\r\nUseHeuristics=1\r\nDelete=1\r\nIgnore=0\r\n";
    WriteHostFile(ini_, before);
    // Permission 0444 makes the file read-only, so the save has to be refused.
    ASSERT_EQ(::chmod(ini_.c_str(), 0444), 0);
    SetStates(*form_, {false, false, true});

    // The refusal is an EIniFileException naming the file's data path; neither the file nor the
    // controls change.
    try {
        SaveSettings();
        ADD_FAILURE() << "the save was not refused";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + DataFilePath(SettingsFile));
    }
    EXPECT_EQ(ReadHostFile(ini_), before);
    EXPECT_EQ(Describe(StatesOf(*form_)), Describe({false, false, true}));
}

TEST_F(Unit4, OkHidesTheWindowAndRunsTheProgramsCloseHandling)
{
    int closes = 0;
    // Counts OnClose calls, so the test can show that OK runs the close handling exactly once
    // besides hiding the window.
    form_->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    form_->Show();
    ASSERT_TRUE(form_->Visible());

    form_->Button1.Click();
    EXPECT_FALSE(form_->Visible());
    EXPECT_FALSE(form_->Widget()->isVisible());
    EXPECT_EQ(closes, 1);

    // After OK the window can be shown again.
    form_->Show();
    EXPECT_TRUE(form_->Visible());
    form_->Hide();
}

// A program that saves on close (as the monitor does) keeps the window open when the save is
// refused; closing again tries again.
TEST_F(Unit4, RefusedSaveOnCloseKeepsTheWindowOpen)
{
    WriteHostFile(ini_, kDefaultSave);
    ASSERT_EQ(::chmod(ini_.c_str(), 0444), 0);
    int shows = 0;
    // Loading on show sets delete checked from the file; checking RadioButton3 afterwards makes
    // the controls differ from the file.
    form_->OnShow = [&](TObject*) {
        ++shows;
        LoadSettings();
    };
    form_->OnClose = [](TObject*, TCloseAction&) { SaveSettings(); };

    form_->Show();
    EXPECT_EQ(shows, 1);
    form_->RadioButton3.SetChecked(true);
    // The exception from the save inside OnClose leaves Click, and the window stays visible with
    // the file untouched.
    EXPECT_THROW(form_->Button1.Click(), EIniFileException);
    EXPECT_TRUE(form_->Visible());
    EXPECT_EQ(ReadHostFile(ini_), kDefaultSave);

    // With write permission back, a second OK saves Delete=0 and Ignore=1 and now hides the
    // window.
    ASSERT_EQ(::chmod(ini_.c_str(), 0644), 0);
    form_->Button1.Click();
    EXPECT_FALSE(form_->Visible());
    EXPECT_EQ(ReadHostFile(ini_), "[Settings]\r\nUseHeuristics=1\r\nDelete=0\r\nIgnore=1\r\n");
}

} // namespace

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
