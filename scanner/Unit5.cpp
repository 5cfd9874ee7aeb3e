/*
 * Builds the results window and fills its three labels from the scanning window's counters, both
 * when it is shown and when the scan run asks for the totals directly.
 */
#include "scanner/Unit5.h"

#include "platform/vcl/SysUtils.h"
#include "scanner/Unit3.h"

TForm5* Form5 = nullptr;

TForm5::TForm5(TComponent* Owner)
    : TForm(Owner), GroupBox1(*this), Label1(GroupBox1), Label2(GroupBox1), Label3(GroupBox1), Bevel1(GroupBox1),
      Button1(GroupBox1)
{
    Name = "Form5";
    SetCaption("Scan Results");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poDesktopCenter);
    SetClientWidth(209);
    SetClientHeight(161);
    OnShow = [this](TObject* Sender) { FormShow(Sender); };

    GroupBox1.SetBounds(8, 4, 193, 149);

    Label1.SetBounds(16, 20, 100, 13);
    Label1.Font().SetStyle({fsBold});
    Label1.SetCaption("Files scanned: 0");
    Label2.SetBounds(16, 44, 100, 13);
    Label2.Font().SetColor(clRed);
    Label2.SetCaption("Infected: 0");
    Label3.SetBounds(16, 68, 100, 13);
    Label3.Font().SetColor(clGreen);
    Label3.SetCaption("Removed: 0");

    Bevel1.SetBounds(8, 96, 177, 2);
    Bevel1.SetShape(bsTopLine);

    // Bounds are inside GroupBox1: (193 - 75) / 2 = 59 centres the button in the box.
    Button1.SetBounds(59, 110, 75, 25);
    Button1.SetCaption("Close");
    Button1.OnClick = [this](TObject* Sender) { Button1Click(Sender); };
}

void TForm5::FormShow(TObject* /*Sender*/)
{
    ShowTotals();
}

void TForm5::Button1Click(TObject* /*Sender*/)
{
    // Close only hides the window; its captions stay until the next ShowTotals.
    Close();
}

void TForm5::ShowTotals()
{
    // Each atomic counter is loaded once as it converts for IntToStr.
    Label1.SetCaption("Files scanned: " + IntToStr(Form3->ScannedCount));
    Label2.SetCaption("Infected: " + IntToStr(Form3->InfectedCount));
    Label3.SetCaption("Removed: " + IntToStr(Form3->RemovedCount));
}
