#pragma once
// The titled folder browser and open-file dialog. Both are modal: Execute returns when the
// user has chosen or cancelled, and the messages of the other windows are handled meanwhile.
// Chosen paths come back in Windows form through the drive table. The dialogs are the layer's
// own (never the desktop's native ones), so they look the same everywhere and tests can answer
// them as a person would.

#include "platform/vcl/Classes.h"

#include <string>

class TJvSelectDirectory : public TComponent {
public:
    explicit TJvSelectDirectory(TComponent* owner = nullptr) : TComponent(owner) {}

    std::string Title;
    // Recorded only: both kinds show the same browser.
    bool ClassicDialog = false;
    // The chosen folder: no trailing separator, except that a drive root keeps its separator
    // after the colon ("C:\"). Empty after a cancel.
    std::string Directory;

    // Shows the browser at the top of the folder tree, with every ready drive's root at hand;
    // true when a folder was chosen.
    bool Execute();

    // For tools that drive the programs: the next Execute shows nothing and takes windowsPath
    // as the choice when it names a folder, or is cancelled. The path is taken as the bytes it
    // is, since a host name need not be text that a dialog could show or a person type.
    static void AnswerNextExecute(std::string windowsPath);
};

class TJvOpenDialog : public TComponent {
public:
    explicit TJvOpenDialog(TComponent* owner = nullptr) : TComponent(owner) {}

    std::string Title;
    // "Description|pattern[;pattern]|Description|pattern..."; empty: every file.
    std::string Filter;
    // The chosen file. When it names a file before Execute, the dialog opens in its folder;
    // otherwise in the current folder. Left unchanged after a cancel.
    std::string FileName;

    // Only existing files can be chosen; true when one was.
    bool Execute();

    // As TJvSelectDirectory's, for a file.
    static void AnswerNextExecute(std::string windowsPath);
};
