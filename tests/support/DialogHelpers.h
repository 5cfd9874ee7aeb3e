#pragma once
// Answering the layer's file dialogs and popup menus as a person would, for GUI tests.
//
//     AnswerNextFileDialog(drives.Host('C'));   // before the code under test opens it
//     ASSERT_TRUE(dd.Execute());                 // the dialog opens, is answered and closes
//
// The answer functions return at once; a timer waits (up to timeoutMs) for the next modal file
// dialog and answers it: the path is typed into its name field and its accept button pressed,
// or its Cancel button pressed. A dialog that never opens is reported as a test failure.

#include <functional>
#include <string>

class QFileDialog;
class QMenu;
class QWidget;

// The modal file dialog open now, or nullptr.
QFileDialog* OpenFileDialog();

// Runs answer on the next modal file dialog once it is open, from a timer.
void WhenFileDialogOpens(std::function<void(QFileDialog&)> answer, int timeoutMs = 10000);
// Types hostPath (a host path, as a person sees it in the dialog) into the open dialog's name
// field and presses its accept button; false (the dialog still open) when it refuses the path.
bool AcceptFileDialog(QFileDialog& dialog, const std::string& hostPath);
void CancelFileDialog(QFileDialog& dialog);

// The same for the next dialog that opens; a refused path is a test failure and cancels it.
void AnswerNextFileDialog(const std::string& hostPath, int timeoutMs = 10000);
void CancelNextFileDialog(int timeoutMs = 10000);

// Clicks the open menu's item with this caption (ignoring "&" markers) with the mouse: moves
// there, presses and releases the left button. False when the menu is not open or has no such
// visible, enabled item.
bool ClickMenuItem(QMenu* menu, const std::string& caption);
// The captions of the menu's items in order, "-" for a separator line.
std::string MenuCaptions(const QMenu* menu);
