// doxu-bench: runs doxu's windows as the program makes them, with the data files and qwn.ini
// beside this binary, and measures how long the monitor takes to delete an infected file:
//
//     QWN_DRIVES='c=/tmp/drive' doxu-bench /tmp/drive SAMPLE COUNT
//
// The settings window is opened first, as a person opens it from the tray menu: until then the
// monitor only counts hits. Then COUNT copies of SAMPLE (a file the data files detect) are
// written, one at a time, into the watched folder; for each the time from the close of its
// write until it is gone is printed in milliseconds, one a line. Exit status 1 when a file
// was not deleted within five seconds.

#include "monitor/Unit1.h"
#include "monitor/Unit4.h"
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool WriteNew(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

// Milliseconds from now until path is gone, or a negative number after the deadline.
double UntilGone(const std::string& path, std::chrono::milliseconds deadline)
{
    const auto start = Clock::now();
    while (::access(path.c_str(), F_OK) == 0) {
        if (Clock::now() - start > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: doxu-bench DRIVE-FOLDER SAMPLE COUNT\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string sample{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int count = std::atoi(argv[3]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    Application->Initialize();
    Application->SetTitle("QWN DOXU");
    Application->CreateForm(Form1);
    Application->CreateForm(Form4);
    BindSettingsHandlers(*Form4);

    std::atomic<int> status{0};
    std::thread writer;
    QTimer::singleShot(0, qApp, [&] {
        Form4->Show(); // loads qwn.ini: from here on hits are deleted
        writer = std::thread([&] {
            // The first file also waits for the watchers to be up.
            const std::string first = folder + "/warm-up.bin";
            if (!WriteNew(first, sample) || UntilGone(first, std::chrono::seconds(20)) < 0) {
                std::fputs("doxu-bench: the warm-up file was not deleted\n", stderr);
                status = 1;
            }
            for (int i = 0; i < count && status == 0; ++i) {
                const std::string path = folder + "/infected-" + std::to_string(i) + ".bin";
                if (!WriteNew(path, sample)) {
                    std::fprintf(stderr, "doxu-bench: cannot write %s\n", path.c_str());
                    status = 1;
                    break;
                }
                const double ms = UntilGone(path, std::chrono::seconds(5));
                if (ms < 0) {
                    std::fprintf(stderr, "doxu-bench: %s was not deleted\n", path.c_str());
                    status = 1;
                    break;
                }
                std::printf("%.3f\n", ms);
                std::fflush(stdout);
            }
            QMetaObject::invokeMethod(qApp, [] { Application->Terminate(); }, Qt::QueuedConnection);
        });
    });
    Application->Run();
    if (writer.joinable())
        writer.join();
    Form1->WaitForWorkers();
    Application->DestroyForms();
    return status;
}
