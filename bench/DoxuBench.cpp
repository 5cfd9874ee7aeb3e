// doxu-bench: runs doxu's windows as the program makes them, with the data files and qwn.ini
// beside this binary, for the monitor's benchmarks.
//
//     QWN_DRIVES='c=/tmp/drive' doxu-bench /tmp/drive SAMPLE COUNT
//
// measures how long the monitor takes to delete an infected file: the settings window is
// opened first, as a person opens it from the tray menu (until then the monitor only counts
// hits); then COUNT copies of SAMPLE (a file the data files detect) are written, one at a
// time, into the watched folder; for each the time from the close of its write until it is
// gone is printed in milliseconds, one a line. Exit status 1 when a file was not deleted
// within five seconds.
//
//     QWN_DRIVES='c=/tmp/drive' doxu-bench --serve /tmp/drive
//
// runs a live monitor for a script to probe from outside: it opens the settings window as
// "Options" does, prints one line ("doxu-bench: serving ...") once its watchers are up, and
// runs until SIGTERM. On SIGUSR1 it prints one line "log LINES TEXT-BYTES heap BYTES": the
// change log's lines and their text, and the bytes the process holds from the heap.
//
//     doxu-bench --write FOLDER COUNT [SAMPLE EVERY]
//
// is the writer the scripts measure against: it writes COUNT small new files below FOLDER,
// 100 to a subfolder (every EVERY-th a copy of SAMPLE), and prints "cpu SECONDS", its own
// processor time for them.

#include "monitor/Unit1.h"
#include "monitor/Unit4.h"
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

std::string ReadWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Write(const std::string& folder, int count, const std::string& sample, int every)
{
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
        const std::string sub = folder + "/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            ::mkdir(sub.c_str(), 0755);
        const std::string path = sub + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = every > 0 && i % every == 0 ? sample : "a clean file, number " + std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "doxu-bench: cannot write %s\n", path.c_str());
            return 1;
        }
        ::close(fd);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("cpu %.6f\n", seconds(usage.ru_utime) + seconds(usage.ru_stime));
    return 0;
}

volatile std::sig_atomic_t terminateAsked = 0;
volatile std::sig_atomic_t probeAsked = 0;

void CreateWindows()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    Application->SetTitle("QWN DOXU");
    Application->CreateForm(Form1);
    Application->CreateForm(Form4);
    BindSettingsHandlers(*Form4);
}

void EndWindows()
{
    Form1->WaitForWorkers();
    Application->DestroyForms();
}

// A live monitor until SIGTERM, probed by SIGUSR1.
int Serve(const std::string& folder)
{
    std::signal(SIGTERM, [](int) { terminateAsked = 1; });
    std::signal(SIGUSR1, [](int) { probeAsked = 1; });
    CreateWindows();
    QTimer::singleShot(0, qApp, [folder] {
        Form4->Show(); // loads qwn.ini, as "Options" does
        std::printf("doxu-bench: serving %s, pid %d\n", folder.c_str(), static_cast<int>(::getpid()));
        std::fflush(stdout);
    });
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [] {
        if (probeAsked) {
            probeAsked = 0;
            const TListBoxItems& log = Form1->ListBox1.Items();
            std::size_t text = 0;
            for (int i = 0; i < log.Count(); ++i)
                text += log.Line(i).size();
            const struct mallinfo2 heap = ::mallinfo2();
            std::printf("log %d %zu heap %zu\n", log.Count(), text, heap.uordblks + heap.hblkhd);
            std::fflush(stdout);
        }
        if (terminateAsked)
            Application->Terminate();
    });
    poller.start(20);
    Application->Run();
    EndWindows();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return Serve(argv[2]);
    if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "--write") == 0)
        return Write(argv[2], std::atoi(argv[3]), argc == 6 ? ReadWhole(argv[4]) : std::string(),
                     argc == 6 ? std::atoi(argv[5]) : 0);
    if (argc != 4) {
        std::fputs("usage: doxu-bench DRIVE-FOLDER SAMPLE COUNT\n"
                   "       doxu-bench --serve DRIVE-FOLDER\n"
                   "       doxu-bench --write FOLDER COUNT [SAMPLE EVERY]\n",
                   stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string sample = ReadWhole(argv[2]);
    const int count = std::atoi(argv[3]);
    CreateWindows();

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
    EndWindows();
    return status;
}
