#pragma once
// For tests that drive a scanning window: the program folder (where the data files lie), modal
// boxes answered as a person would, and polling with a deadline.
//
// The data files lie beside the running program, and the test cases of one program may run at
// the same time as separate processes. So a test program that writes them starts with
//     int main(int argc, char** argv) { return RunInOwnProgramFolder(argc, argv); }
// which runs a hard link of the program from a fresh folder of its own, with the Qt
// application made, and removes the folder afterwards.

#include "platform/vcl/Forms.h"
#include "scanner/DataFiles.h"
#include "scanner/Unit3.h"
#include "scanner/Unit4.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scantest {

inline constexpr char OwnFolderVariable[] = "QWN_TEST_OWN_PROGRAM_FOLDER";

// Host path of the folder of the running program.
inline std::string ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

inline int RunInOwnProgramFolder(int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (std::getenv(OwnFolderVariable) != nullptr) {
        // Test discovery runs the program without the test environment.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Application->Initialize();
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    std::string folder = (exe.parent_path() / (exe.filename().string() + "-run-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    const fs::path copy = fs::path(folder) / exe.filename();
    std::error_code error;
    fs::create_hard_link(exe, copy, error);
    if (error)
        fs::copy_file(exe, copy, error);
    int status = 1;
    if (!error) {
        ::setenv(OwnFolderVariable, folder.c_str(), 1);
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(copy.c_str());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, copy.c_str(), nullptr, nullptr, args.data(), environ) == 0) {
            int raw = 0;
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
    }
    fs::remove_all(folder, error);
    return status;
}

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
