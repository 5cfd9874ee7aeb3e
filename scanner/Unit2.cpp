#include "scanner/Unit2.h"

#include "scanner/Unit1.h"
#include "scanner/Unit3.h"
#include "scanner/Unit5.h"

TForm2* Form2 = nullptr;
bool WalkRunning = false;

TForm2::TForm2(TComponent* Owner)
    : TForm(Owner), RadioButton1(*this), RadioButton3(*this), RadioButton4(*this), Bevel1(*this), Button1(*this)
{
    Name = "Form2";
    SetCaption("QWN");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poDesktopCenter);
    SetClientWidth(201);
    SetClientHeight(145);

    RadioButton1.SetBounds(32, 16, 137, 17);
    RadioButton1.SetCaption("Local Drives");
    RadioButton1.SetChecked(true);
    RadioButton1.SetTabOrder(0);
    RadioButton3.SetBounds(32, 40, 137, 17);
    RadioButton3.SetCaption("Folder");
    RadioButton3.SetTabOrder(1);
    RadioButton4.SetBounds(32, 64, 137, 17);
    RadioButton4.SetCaption("File");
    RadioButton4.SetTabOrder(2);

    Bevel1.SetBounds(8, 96, 185, 2);
    Bevel1.SetShape(bsTopLine);

    Button1.SetBounds(63, 108, 75, 25);
    Button1.SetCaption("OK");
    Button1.SetDefault(true);
    Button1.SetTabOrder(3);
    Button1.OnClick = [this](TObject* Sender) { Button1Click(Sender); };

    dd.ClassicDialog = false;
    dd.Title = "Select Folder to scan";
    od.Title = "Select File to Scan";
}

void TForm2::Button1Click(TObject* /*Sender*/)
{
    // A stopped walk may still be finishing its file, with this window open again.
    if (WalkRunning)
        return;
    Close();
    Form1->Hide();

    TFileFind& ff = Form3->ff;
    if (RadioButton1.Checked()) {
        ff.DriveList.clear(); // every drive letter; the walk skips those not ready
        ff.FileName = "*.*";
        StartScan();
    } else if (RadioButton3.Checked()) {
        dd.Execute();
        if (dd.Directory.empty()) {
            Form1->Show();
            return;
        }
        // A drive root keeps its separator, so its mask has two; the paths accept that.
        ff.FileName = dd.Directory + "\\*.*";
        StartScan();
    } else if (RadioButton4.Checked()) {
        if (!od.Execute()) {
            Form1->Show();
            return;
        }
        ff.FileName = od.FileName;
        StartScan();
    } else {
        Form1->Show(); // no choice checked: nothing to scan
    }
}

void StartScan()
{
    Form3->Show();
    WalkRunning = true;
    try {
        Form3->ff.Start();
    } catch (...) {
        Form3->WaitForWorkers();
        WalkRunning = false;
        throw;
    }
    // The totals tell the whole truth only once the window hits of this scan are in, and no
    // hit of this scan may reach the counters of the next one.
    Form3->WaitForWorkers();
    WalkRunning = false;

    Form5->ShowTotals();
    Form5->Show();
}
