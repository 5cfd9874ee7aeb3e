/*
 * Builds the scanning window and ties it to the per-file check it inherits. Each checked file
 * raises ScannedCount, each deletion that ListAndDelete reports raises RemovedCount, and the end
 * of each check refreshes the status bar. Showing the window reloads the heuristic list and zeroes
 * the counters. Stop or close asks the walk in ff to stop and brings back the main window.
 */
#include "scanner/Unit3.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StringList.h"
#include "platform/vcl/SysUtils.h"
#include "scanner/DataFiles.h"

TForm3* Form3 = nullptr;

// InfectedCount goes to TScanForm; this class only zeroes it on show and never raises it itself.
TForm3::TForm3(TComponent* Owner) : TScanForm(Owner, InfectedCount)
{
    Name = "Form3";
    SetCaption("Scanning...");
    SetPosition(poDesktopCenter);
    SetClientWidth(760);
    SetClientHeight(400);
    OnShow = [this](TObject* sender) { FormShow(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

    ToolBar1.SetFlat(true);
    SpeedButton1.SetWidth(31);
    SpeedButton1.SetFlat(true);
    SpeedButton1.Glyph().LoadFromResource(":/qwn/stop.png");
    SpeedButton1.OnClick = [this](TObject* sender) { SpeedButton1Click(sender); };
    ToolButton1.SetStyle(tbsSeparator);

    ListView1.SetAlign(alClient);
    ListView1.SetViewStyle(vsReport);
    ListView1.SetRowSelect(true);
    for (const char* caption : {"Location", "Diagnostic", "Action"}) {
        TListColumn& column = ListView1.Columns().Add();
        column.SetCaption(caption);
        // A width of -1 sizes each column to its widest item.
        column.SetWidth(-1);
    }

    const struct {
        const char* text;
        int width;
    } panels[] = {{"IDLE", 300}, {"Scanned: 0", 130}, {"Infected: 0", 130}, {"Removed: 0", 130}, {"QWN v1.00", 50}};
    for (const auto& p : panels) {
        TStatusPanel& panel = bb.Panels().Add();
        panel.SetText(p.text);
        panel.SetWidth(p.width);
        panel.SetBevel(pbRaised);
    }
}

TForm3::~TForm3()
{
    WaitForWorkers();
}

void TForm3::FormShow(TObject* /*Sender*/)
{
    // Only these three errors are shown and passed over; any other leaves FormShow before
    // WindowDbPath and the counters are set.
    try {
        LoadHeuristicList();
    } catch (const EFOpenError& error) {
        Application->ShowException(error);
    } catch (const EReadError& error) {
        Application->ShowException(error);
    } catch (const EStringListError& error) {
        Application->ShowException(error);
    }
    WindowDbPath = DataFilePath(WindowDatabase);
    RemovedCount = 0;
    ScannedCount = 0;
    InfectedCount = 0;
}

namespace {

// The application's main form is the main window Form1; reaching it this way keeps the
// scanning window free of the main window's unit, so that it is built and tested without it.
void ShowMainWindow()
{
    if (TForm* main = Application->MainForm())
        main->Show();
}

} // namespace

void TForm3::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/)
{
    ff.Stop();
    ShowMainWindow();
}

void TForm3::SpeedButton1Click(TObject* /*Sender*/)
{
    if (MessageDlg("Stop Scanning?", mtWarning, {mbYes, mbNo}) != mrYes)
        return;
    ff.Stop();
    ShowMainWindow();
    // Close runs FormClose, which calls Stop and ShowMainWindow once more.
    Close();
}

void TForm3::DeleteInfected(TCheckedFile& file)
{
    // RemovedCount rises only when ListAndDelete reports true; the Infected panel is handed to it
    // rather than set in CheckEnded.
    if (ListAndDelete(ListView1, bb.Panels()[2], file))
        ++RemovedCount;
}

void TForm3::FileChecked()
{
    ++ScannedCount;
}

void TForm3::CheckEnded(const std::string& path)
{
    bb.Panels()[1].SetText("Scanned: " + IntToStr(ScannedCount));
    bb.Panels()[3].SetText("Removed: " + IntToStr(RemovedCount));
    bb.Panels()[0].SetText(path);
}
