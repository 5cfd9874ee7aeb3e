#pragma once
// The settings window of both programs. Its three controls are the live settings that the
// per-file check reads while it runs; the settings file keeps them between runs.

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm4 : public TForm {
public:
    explicit TForm4(TComponent* Owner = nullptr);

    TCheckBox CheckBox1;    // heuristics on
    TGroupBox GroupBox1;
    TRadioButton RadioButton1; // delete mode: alone decides the action on a hit
    TRadioButton RadioButton3; // ignore mode
    TButton Button1;

    // "OK": hides the window; it lives on until the program ends. A program that needs show
    // or close handling of its own binds OnShow and OnClose.
    void Button1Click(TObject* Sender);
};

extern TForm4* Form4;

// Section and keys of the settings file.
inline constexpr char SettingsSection[] = "Settings";
inline constexpr char UseHeuristicsKey[] = "UseHeuristics";
inline constexpr char DeleteKey[] = "Delete";
inline constexpr char IgnoreKey[] = "Ignore";

// The settings file into Form4's controls: UseHeuristics (default true), then Delete (default
// true), then Ignore (default false); checking one radio button unchecks the other, so with
// both keys true "Ignore them" wins, and with both false neither is checked.
void LoadSettings();
// Form4's controls into the settings file, all three keys in the order UseHeuristics, Delete,
// Ignore. A refused write raises EIniFileException naming the file; the keys after it are not
// written.
void SaveSettings();
