#pragma once
// For tests that drive a scanning window: the data files beside the program (whose main must be
// RunInOwnProgramFolder), modal boxes answered as a person would, and polling with a deadline.

#include "platform/vcl/Forms.h"
#include "scanner/DataFiles.h"
#include "scanner/Unit3.h"
#include "scanner/Unit4.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace scantest {

// While it lives, every message box that opens is read and closed with its first button.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts_.push_back(box->text().toStdString());
                if (!box->buttons().isEmpty())
                    box->buttons().front()->click();
            }
        });
        timer_.start(10);
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    QTimer timer_;
    std::vector<std::string> texts_;
};

// A scanning window with the settings window beside it, a drive C: to walk and the data
// files in the program folder (removed afterwards). Delete mode and heuristics on, as the
// settings file's defaults.
class ScanWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        settings_ = std::make_unique<TForm4>();
        Form4 = settings_.get();
        Form4->CheckBox1.SetChecked(true);
        Form4->RadioButton1.SetChecked(true);
    }
    void TearDown() override
    {
        form_.reset();
        Form4 = nullptr;
        settings_.reset();
        for (const char* name : {DigestDatabase, WindowDatabase, HeuristicsDatabase})
            std::filesystem::remove(ProgramFolder() + "/" + name);
    }

    // The window, made on first use, or first made as a class of the test's own.
    TForm3& Form()
    {
        if (!form_)
            form_ = std::make_unique<TForm3>();
        return *form_;
    }
    template <class T>
    T& MakeForm()
    {
        auto form = std::make_unique<T>();
        T& reference = *form;
        form_ = std::move(form);
        return reference;
    }

    // Shows the window (loading its scan state) and walks folder (Windows form) to its end.
    void Scan(const std::string& folder)
    {
        if (Form().Visible())
            Form().Hide();
        Form().Show();
        Form().ff.FileName = folder + "\\*.*";
        Form().ff.Start();
    }

    std::string Folder() const { return ProgramFolder(); }

    TempDrives drives_{"C"};
    std::unique_ptr<TForm4> settings_;
    std::unique_ptr<TForm3> form_;
};

} // namespace scantest
