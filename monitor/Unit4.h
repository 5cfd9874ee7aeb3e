#pragma once
// doxu's show and close handling of the settings window that both programs share: doxu reads
// the settings file each time the window is shown and writes it each time the window closes.

#include "platform/vcl/Forms.h"
#include "scanner/Unit4.h"

// TForm4.FormShow of doxu: the settings file into the window's controls.
void Form4FormShow(TObject* Sender);
// TForm4.FormClose of doxu: the controls into the settings file. A refused write passes on, so
// the window stays open; Action keeps the hide of a secondary window.
void Form4FormClose(TObject* Sender, TCloseAction& Action);

// Binds the two handlers to the settings window.
void BindSettingsHandlers(TForm4& form);
