// Start-up to window shown, and resident memory with the window open.
//
// The parent takes the monotonic clock, then forks and execs this same
// program as a child, which starts the window the way the application shell
// does (QApplication, the Qt dialog, the window logic over it, OnInitDialog,
// the modal exec) and notes when the dialog gets its first paint event: the
// window is on the screen. So the figure covers loading the Qt libraries too,
// not only what happens after main.
//
//   startup_bench [--runs N]
//
// Without a display it uses Qt's offscreen platform; under xvfb-run (or any
// X display) it uses the display's.

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "model/ParameterImage.h"
#include "ui/CQuorbelDlg.h"

namespace {

long long NowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long VmRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Notes the dialog's first paint, then lets the window settle before its
// resident size is read and it is closed as the user would close it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : window_(window) {}

    long long shownNs = 0;
    long rssKb = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::Paint && shownNs == 0) {
            shownNs = NowNs();
            QTimer::singleShot(300, &window_, [this] {
                rssKb = VmRssKb();
                window_.close();
            });
        }
        return false;
    }

private:
    QWidget& window_;
};

// The child: one start of the window. Prints, in ms from the parent's exec:
// main entered, QApplication made, window and logic built, window shown;
// then VmRSS in kB with the window open.
int Child(int argc, char** argv, long long execNs)
{
    const long long mainNs = NowNs();
    QApplication qt(argc, argv);
    const long long qtNs = NowNs();

    trelvik::QtUiThread uiThread;
    trelvik::QuorbelDialog window;
    trelvik::ParameterImage image;
    trelvik::CQuorbelDlg::Settings settings;
    auto logic = std::make_unique<trelvik::CQuorbelDlg>(window, uiThread, image, settings);
    window.SetEvents(logic.get());
    window.SetCloseHandler([&logic] { logic->OnClose(); });
    logic->OnInitDialog();
    const long long builtNs = NowNs();

    FirstPaint watch(window);
    window.installEventFilter(&watch);
    QTimer::singleShot(10000, &window, [&window] { window.close(); });  // never shown: give up
    window.exec();
    window.SetEvents(nullptr);
    logic.reset();
    if (watch.shownNs == 0) {
        std::fprintf(stderr, "startup: the window never got a paint event\n");
        return 1;
    }
    auto ms = [execNs](long long ns) { return static_cast<double>(ns - execNs) / 1e6; };
    std::printf("%.3f %.3f %.3f %.3f %ld\n", ms(mainNs), ms(qtNs), ms(builtNs), ms(watch.shownNs), watch.rssKb);
    return 0;
}

struct Sample {
    double main = 0, qt = 0, built = 0, shown = 0;
    long rssKb = 0;
};

bool RunChild(const char* self, Sample& sample)
{
    int out[2];
    if (::pipe(out) != 0) return false;
    const long long execNs = NowNs();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string stamp = std::to_string(execNs);
        ::execl(self, self, "--child", stamp.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return std::sscanf(text.c_str(), "%lf %lf %lf %lf %ld", &sample.main, &sample.qt, &sample.built, &sample.shown,
                       &sample.rssKb) == 5;
}

template <typename T>
T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        const long long execNs = std::atoll(argv[2]);
        int qtArgc = 1;
        return Child(qtArgc, argv, execNs);
    }
    int runs = 10;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::max(1, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string platform;
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
        platform = qpa;
    } else if (const char* display = std::getenv("DISPLAY")) {
        platform = std::string("xcb on X display ") + display;
    } else {
        platform = "the session's";
    }
    // Qt asks for a runtime directory and complains on every start without one.
    char runtimeDir[] = "/tmp/trelvik-startup-XXXXXX";
    const bool ownRuntimeDir = std::getenv("XDG_RUNTIME_DIR") == nullptr && ::mkdtemp(runtimeDir) != nullptr;
    if (ownRuntimeDir) ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);

    std::vector<Sample> samples;
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        Sample s;
        failed = !RunChild("/proc/self/exe", s);
        if (failed) std::fprintf(stderr, "startup: run %d failed\n", i + 1);
        samples.push_back(s);
    }
    if (ownRuntimeDir) ::rmdir(runtimeDir);
    if (failed) return 1;
    auto pick = [&](auto field) {
        std::vector<std::remove_cvref_t<decltype(samples[0].*field)>> v;
        for (const Sample& s : samples) v.push_back(s.*field);
        return v;
    };
    const auto shown = pick(&Sample::shown);
    std::printf("start-up to window shown, %d runs, platform %s (ms from exec, median)\n", runs, platform.c_str());
    std::printf("  main entered       %8.1f\n", Median(pick(&Sample::main)));
    std::printf("  QApplication made  %8.1f\n", Median(pick(&Sample::qt)));
    std::printf("  window built       %8.1f\n", Median(pick(&Sample::built)));
    std::printf("  window shown       %8.1f   (min %.1f, max %.1f)\n", Median(shown),
                *std::min_element(shown.begin(), shown.end()), *std::max_element(shown.begin(), shown.end()));
    std::printf("resident memory with the window open: %ld kB (median VmRSS)\n", Median(pick(&Sample::rssKb)));
    return 0;
}
