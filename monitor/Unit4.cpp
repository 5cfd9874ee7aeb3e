/*
 * Hooks the settings window's show event to LoadSettings and its close event to SaveSettings.
 */
#include "monitor/Unit4.h"

void Form4FormShow(TObject* /*Sender*/)
{
    LoadSettings();
}

void Form4FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/)
{
    SaveSettings();
}

void BindSettingsHandlers(TForm4& form)
{
    form.OnShow = Form4FormShow;
    form.OnClose = Form4FormClose;
}
