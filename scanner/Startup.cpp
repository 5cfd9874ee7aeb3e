/*
 * Brackets qwn's message loop: StartQwn sets up the application and creates the five forms, and
 * EndQwn, after the loop, waits for the scanning window's workers.
 */
#include "scanner/Startup.h"

#include "platform/vcl/Forms.h"
#include "scanner/Unit1.h"
#include "scanner/Unit2.h"
#include "scanner/Unit3.h"
#include "scanner/Unit4.h"
#include "scanner/Unit5.h"

void StartQwn()
{
    Application->Initialize();
    Application->SetTitle("Quillon");
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    Application->CreateForm(Form4);
    Application->CreateForm(Form5);
}

void EndQwn()
{
    if (Form3 != nullptr)
        Form3->WaitForWorkers();
}
