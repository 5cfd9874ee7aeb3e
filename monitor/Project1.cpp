// The program doxu: the monitor window, which lives in the notification area, and the settings
// window.

#include "monitor/Unit1.h"
#include "monitor/Unit4.h"
#include "platform/vcl/Forms.h"

int main()
{
    Application->Initialize();
    Application->SetTitle("QWN DOXU");
    Application->CreateForm(Form1);
    Application->CreateForm(Form4);
    BindSettingsHandlers(*Form4);
    Application->Run();
    // Window hits still on their way are carried out while the hit list and the tray icon exist.
    Form1->WaitForWorkers();
    Application->DestroyForms();
    return 0;
}
