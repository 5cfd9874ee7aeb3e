#pragma once
// The target choice of qwn and the scan run it starts: every ready drive, one folder or one
// file; the walk on the GUI thread; then the results window.

#include "platform/jvcl/JvDialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm2 : public TForm {
public:
    explicit TForm2(TComponent* Owner = nullptr);

    // One group: exactly one is checked, and they keep their state between uses.
    TRadioButton RadioButton1; // "Local Drives"
    TRadioButton RadioButton3; // "Folder"
    TRadioButton RadioButton4; // "File"
    TBevel Bevel1;
    TButton Button1; // "OK"
    TJvSelectDirectory dd{this};
    TJvOpenDialog od{this};

    // "OK": closes the choice, hides the main window, sets up the scanning window's walker
    // for the chosen target and runs StartScan. A cancelled folder or file choice shows the
    // main window again and starts nothing. Ignored while a scan run has not ended.
    void Button1Click(TObject* Sender);
};

extern TForm2* Form2;

// True while a scan run is under way: from just before the walk starts until it has returned
// and every worker run it started has ended. Keeps a second scan from starting inside it.
extern bool WalkRunning;

// Shows the scanning window (which resets the counters), runs the walk of Form3's ff to its
// end, waits until every window worker run has ended and every hit it handed over has been
// carried out, and then fills and presents the results window. A failure that escapes the
// walk passes to the caller (the error box) and presents no results.
void StartScan();
