/*
 * Builds the main window in code. Its pictures come from built-in resources, and four flat speed
 * buttons sit around an emblem; each click either shows another form or hands a file to the shell.
 * Showing the window fills the settings window from the settings file, and closing it writes them
 * back, so Form4 must exist before Form1 is first shown.
 */
#include "scanner/Unit1.h"

#include "platform/jcl/JclShell.h"
#include "platform/jvcl/JvPcx.h"
#include "scanner/DataFiles.h"
#include "scanner/Unit2.h"
#include "scanner/Unit4.h"

TForm1* Form1 = nullptr;

namespace {

// The pictures are built into the program (scanner/pictures).
std::string Picture(const char* name)
{
    // Every picture name gets the same resource root, so "scan.png" becomes ":/qwn/scan.png".
    return std::string(":/qwn/") + name;
}

void ShowPicture(TImage& image, const char* name)
{
    TJvPcx picture;
    picture.LoadFromResource(Picture(name));
    picture.AssignTo(image.Picture());
}

void PlaceButton(TJvSpeedButton& button, const char* caption, const char* glyph, int left, int top, int width,
                 int height)
{
    button.SetBounds(left, top, width, height);
    button.SetCaption(caption);
    button.Glyph().LoadFromResource(Picture(glyph));
    button.SetLayout(blGlyphTop);
    button.SetFlat(true);
    button.SetTransparent(true);
    button.Font().SetName("Tahoma");
    button.Font().SetStyle({fsBold});
    button.Font().SetColor(clSilver);
}

} // namespace

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner), Image1(*this), Image2(*this), Image3(*this), Image4(*this), JvgLabel1(*this),
      JvSpeedButton1(*this), JvSpeedButton2(*this), JvSpeedButton3(*this), JvSpeedButton4(*this)
{
    Name = "Form1";
    SetCaption("QWN");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poDesktopCenter);
    SetClientWidth(472);
    SetClientHeight(362);
    Font().SetName("Tahoma");
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };

    Image2.SetHeight(57);
    // Image2 and Image3 take fixed strips at the top and bottom; Image1, aligned to the client,
    // fills the space left between them.
    Image2.SetAlign(alTop);
    Image2.SetStretch(true);
    ShowPicture(Image2, "banner.png");
    Image3.SetHeight(19);
    Image3.SetAlign(alBottom);
    Image3.SetStretch(true);
    ShowPicture(Image3, "bottom.png");
    Image1.SetAlign(alClient);
    Image1.SetStretch(true);
    ShowPicture(Image1, "background.png");
    Image4.SetBounds(176, 136, 129, 129);
    Image4.SetTransparent(true);
    ShowPicture(Image4, "emblem.png");

    JvgLabel1.SetBounds(0, 16, 473, 33);
    JvgLabel1.SetCaption("Quillon");
    JvgLabel1.SetAlignment(taCenter);
    JvgLabel1.Font().SetName("Arial");
    JvgLabel1.Font().SetHeight(-24);
    JvgLabel1.Font().SetColor(clWhite);

    // Scan and Help span x 200 to 281, centre 240.5, the same as the emblem's 176 + 129 / 2;
    // Update ends left of the emblem at 169, and Settings starts right of it at 312.
    PlaceButton(JvSpeedButton1, "Scan", "scan.png", 200, 64, 81, 65);
    PlaceButton(JvSpeedButton2, "Update", "update.png", 88, 160, 81, 73);
    PlaceButton(JvSpeedButton4, "Settings", "settings.png", 312, 160, 81, 73);
    PlaceButton(JvSpeedButton3, "Help", "help.png", 200, 272, 81, 65);
    JvSpeedButton1.OnClick = [this](TObject* Sender) { JvSpeedButton1Click(Sender); };
    JvSpeedButton2.OnClick = [this](TObject* Sender) { JvSpeedButton2Click(Sender); };
    JvSpeedButton3.OnClick = [this](TObject* Sender) { JvSpeedButton3Click(Sender); };
    JvSpeedButton4.OnClick = [this](TObject* Sender) { JvSpeedButton4Click(Sender); };
}

void TForm1::FormShow(TObject* /*Sender*/)
{
    // Form4 already exists here, since StartQwn creates it before the message loop first shows
    // this window.
    LoadSettings();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/)
{
    SaveSettings();
}

void TForm1::JvSpeedButton1Click(TObject* /*Sender*/)
{
    // Shown without waiting; the scan itself starts only from that window's OK.
    Form2->Show();
}

// A missing updater or help text, or nothing to open a text file with, shows no message: the
// shell's answer is not looked at.
void TForm1::JvSpeedButton2Click(TObject* /*Sender*/)
{
    // No arguments are passed, and SW_HIDE keeps the updater's own window from showing.
    ShellExecEx(DataFilePath(UpdaterProgram), "", "open", win::SW_HIDE);
}

void TForm1::JvSpeedButton3Click(TObject* /*Sender*/)
{
    // The "open" verb lets the shell pick the program registered for the text file.
    ShellExecEx(DataFilePath(HelpText), "", "open", win::SW_SHOW);
}

void TForm1::JvSpeedButton4Click(TObject* /*Sender*/)
{
    Form4->Show();
}
