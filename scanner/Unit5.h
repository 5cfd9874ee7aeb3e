#pragma once
// The results window of qwn: the totals of the last scan run.

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm5 : public TForm {
public:
    explicit TForm5(TComponent* Owner = nullptr);

    TGroupBox GroupBox1;
    TLabel Label1; // "Files scanned: "
    TLabel Label2; // "Infected: "
    TLabel Label3; // "Removed: "
    TBevel Bevel1;
    TButton Button1;

    // OnShow: the labels from the scanning window's counters.
    void FormShow(TObject* Sender);
    // "Close": hides the window.
    void Button1Click(TObject* Sender);

    // The three labels from the scanning window's counters as they are now. The scan run
    // calls it at every presentation, since showing a window that is open runs no OnShow.
    void ShowTotals();
};

extern TForm5* Form5;
