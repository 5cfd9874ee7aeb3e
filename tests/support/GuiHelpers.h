#pragma once
// Helpers for tests that drive real windows under Qt's offscreen platform.
//
//     StartGui();
//     auto box = AnswerNextBox(QMessageBox::Yes);   // returns at once
//     form.SpeedButton1Click(nullptr);              // shows a modal box; the helper answers it
//     EXPECT_TRUE(box->Answered);
//     EXPECT_EQ(box->Text, "Stop Scanning?");
//     SaveScreenshot(form, "scanning-window");      // $QWN_SCREENSHOTS/scanning-window.png

#include <QMessageBox>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QWidget;
class TControl;

// Creates the application object (Application->Initialize()).
void StartGui();

// What a box answered by AnswerNextBox showed; filled in when it has been answered.
struct AnsweredBox {
    bool Answered = false;
    std::string Title;
    std::string Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Watches for the next modal message box to appear (within limit) and clicks the given button
// of it as a person would. Returns at once; the box is answered while the code under test
// runs the box's own message loop.
std::shared_ptr<const AnsweredBox> AnswerNextBox(QMessageBox::StandardButton button,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same, finding the button by its text ("&" marks left out).
std::shared_ptr<const AnsweredBox> AnswerNextBox(const std::string& buttonText,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

// Handles messages (Application->ProcessMessages) until done() holds or limit has passed;
// whether done() held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The same without handling messages, so that nothing handed over to the GUI thread runs
// meanwhile (for waiting on other threads while the GUI thread holds still).
bool WaitUntilWithoutMessages(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

// Saves a picture of the widget (a window or a control, drawn as it is now) as
// <dir>/<name>.png, dir being $QWN_SCREENSHOTS (set by the test registration) or
// "screenshots"; the file's path, or empty when it could not be written.
std::string SaveScreenshot(QWidget* widget, const std::string& name);
std::string SaveScreenshot(const TControl& control, const std::string& name);
