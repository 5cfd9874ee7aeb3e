/*
 * Builds the settings window, whose check box and two grouped radio buttons hold the live
 * settings. Their states move to and from the settings file through an INI reader and writer.
 */
#include "scanner/Unit4.h"

#include "platform/vcl/IniFiles.h"
#include "scanner/DataFiles.h"

TForm4* Form4 = nullptr;

TForm4::TForm4(TComponent* Owner)
    : TForm(Owner), CheckBox1(*this), GroupBox1(*this), RadioButton1(GroupBox1), RadioButton3(GroupBox1),
      Button1(*this)
{
    SetCaption("Settings");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    // poDesigned keeps the window at Left 483, Top 379 instead of centring it.
    SetPosition(poDesigned);
    SetLeft(483);
    SetTop(379);
    SetClientWidth(232);
    SetClientHeight(185);
    Font().SetName("Tahoma");
    Font().SetHeight(-11);

    CheckBox1.SetBounds(8, 16, 113, 17);
    CheckBox1.SetCaption("Enable heuristics");
    CheckBox1.SetChecked(true);
    CheckBox1.SetTabOrder(0);

    GroupBox1.SetBounds(8, 40, 217, 97);
    GroupBox1.SetCaption(" When infected file are found: ");
    GroupBox1.SetTabOrder(1);

    // Parented by GroupBox1, the two radio buttons form one group apart from any other.
    RadioButton1.SetBounds(16, 32, 113, 17);
    RadioButton1.SetCaption("Delete them");
    RadioButton1.SetTabOrder(0);

    RadioButton3.SetBounds(16, 56, 113, 17);
    RadioButton3.SetCaption("Ignore them");
    // This holds only until LoadSettings first runs; with neither key in the file, that call
    // checks "Delete them" instead.
    RadioButton3.SetChecked(true);
    RadioButton3.SetTabOrder(1);

    Button1.SetBounds(80, 152, 75, 25);
    Button1.SetCaption("OK");
    Button1.SetTabOrder(2);
    Button1.OnClick = [this](TObject* Sender) { Button1Click(Sender); };
}

void TForm4::Button1Click(TObject*)
{
    Close();
}

void LoadSettings()
{
    // A missing key leaves each read at the default passed with it.
    const TIniFile ini(DataFilePath(SettingsFile));
    Form4->CheckBox1.SetChecked(ini.ReadBool(SettingsSection, UseHeuristicsKey, true));
    Form4->RadioButton1.SetChecked(ini.ReadBool(SettingsSection, DeleteKey, true));
    Form4->RadioButton3.SetChecked(ini.ReadBool(SettingsSection, IgnoreKey, false));
}

void SaveSettings()
{
    TIniFile ini(DataFilePath(SettingsFile));
    ini.WriteBool(SettingsSection, UseHeuristicsKey, Form4->CheckBox1.Checked());
    ini.WriteBool(SettingsSection, DeleteKey, Form4->RadioButton1.Checked());
    ini.WriteBool(SettingsSection, IgnoreKey, Form4->RadioButton3.Checked());
}
