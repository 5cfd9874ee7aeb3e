// The program qwn: the on-demand scanner.

#include "platform/vcl/Forms.h"
#include "scanner/Unit1.h"
#include "scanner/Unit2.h"
#include "scanner/Unit3.h"
#include "scanner/Unit4.h"
#include "scanner/Unit5.h"

int main()
{
    Application->Initialize();
    Application->SetTitle("Quillon");
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    Application->CreateForm(Form4);
    Application->CreateForm(Form5);
    Application->Run();
    // Window hits still pending are carried out while the settings window that decides them
    // exists; the forms are released after this, at exit.
    Form3->WaitForWorkers();
    return 0;
}
