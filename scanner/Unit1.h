#pragma once
// The main window of qwn: a picture-backed hub with four buttons (scan, start the updater,
// open the help text, settings). Its show reads the settings file into the settings window;
// its close writes them back and ends the program.

#include "platform/jvcl/JvSpeedButton.h"
#include "platform/jvcl/JvgLabel.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

// Started and opened from the program's folder.
inline constexpr char UpdaterProgram[] = "fetchup.exe";
inline constexpr char HelpText[] = "readme.txt";

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* Owner = nullptr);

    TImage Image1; // the background between the strips
    TImage Image2; // the banner strip across the top
    TImage Image3; // the strip across the bottom
    TImage Image4; // the emblem in the middle
    TJvgLabel JvgLabel1;
    TJvSpeedButton JvSpeedButton1; // "Scan", above the emblem
    TJvSpeedButton JvSpeedButton2; // "Update", left of it
    TJvSpeedButton JvSpeedButton3; // "Help", below it
    TJvSpeedButton JvSpeedButton4; // "Settings", right of it

    // OnShow, at every show: LoadSettings.
    void FormShow(TObject* Sender);
    // OnClose: SaveSettings; when it fails the close does not complete.
    void FormClose(TObject* Sender, TCloseAction& Action);

    void JvSpeedButton1Click(TObject* Sender); // shows the target choice
    void JvSpeedButton2Click(TObject* Sender); // starts the updater, hidden
    void JvSpeedButton3Click(TObject* Sender); // opens the help text
    void JvSpeedButton4Click(TObject* Sender); // shows the settings window
};

extern TForm1* Form1;
