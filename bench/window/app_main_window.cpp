// The main window's cost to a click, and opening the Activity section with a full history, in
// one process: the real application controller with its live environment and the windowed
// application's windows (offscreen), a history of 5,000 entries (the cap), the role of default
// browser granted and the hand-off answered at once (no browser is started, so only the
// application's own work is measured). A click is one open-URLs event, waited for until its
// entry is recorded, then a pause that lets its history write run. CPU is the process's own
// (every thread).
//
// Phases, in order: clicks with the main window never opened; the Activity section opened (timed
// until its first paint has run, goal <= 40 ms); clicks with the window shown; the window closed; clicks
// after it was closed. Prints the medians of rounds and the ratio "opened once and closed / never
// opened" (goal <= 1.1).
//
// Arguments (all optional): rounds per phase (6), clicks per round (40), pause in ms (200), and
// "panel" to show and close the tray panel just before the opening, as a user who opens the window
// from the panel does (the panel has then loaded the font list and its own fonts).
//
// The opening also prints its minor page faults (the process's, every thread).
//
// Under callgrind with --instr-atstart=no, only the opening is counted.
#include <sys/resource.h>
#include <time.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/shell/WidgetWindows.h"
#include "bench/ProcessStats.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/main/MainWindow.h"
#include "ui/menubar/MenuBarPanel.h"

namespace {

namespace fs = std::filesystem;
using namespace gw;

double processCPU() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The main thread's own CPU time: what the opening costs, less the waits a busy machine adds.
double threadCPU() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The main thread's time in the kernel so far (page faults, mappings), in seconds.
double threadSystemTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

// The process's minor page faults so far (each a page touched for the first time).
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void privateDesktop(const fs::path& root) {
    for (const char* sub : {"data/Glintwatch", "config", "sys", "sysconfig", "cache", "bin", "runtime"}) {
        fs::create_directories(root / sub);
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    fs::permissions(root / "data/Glintwatch", fs::perms::owner_all);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("PATH", (root / "bin").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(root / "data/Glintwatch/settings.json")
        << R"({"historyRetentionDays":30,"onboardingCompleted":true})";
    std::mt19937_64 random(7);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08llX-0000-4000-8000-%012llX", static_cast<unsigned long long>(random() >> 32),
                      static_cast<unsigned long long>(random() >> 16));
        if (i > 0) text += ',';
        text += std::string(R"({"id":")") + id + R"(","date":)" + std::to_string(now - 60 - i) +
                R"(,"url":"https://wikipedia.org/","outcome":"opened-quietly","signalKinds":[],"signalTexts":[],"rd":"wikipedia.org"})";
    }
    text += "]";
    std::ofstream(root / "data/Glintwatch/activity.json") << text;
    fs::permissions(root / "data/Glintwatch/activity.json", fs::perms::owner_read | fs::perms::owner_write);
}

// Notes when the window's central view has been painted (its paint event handled in full).
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QMainWindow* window) : view_(window->centralWidget()) { view_->installEventFilter(this); }
    ~FirstPaint() override { view_->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::Paint) {
            // Answered after the view and the children it draws have painted.
            QTimer::singleShot(0, this, [this] { seen = true; });
        }
        return false;
    }

    bool seen = false;

private:
    QWidget* view_;
};

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argument(argc, argv, 1, 6);
    const int perRound = argument(argc, argv, 2, 40);
    const int pauseMs = argument(argc, argv, 3, 200);
    const bool panelFirst = argc > 4 && std::string(argv[4]) == "panel";
    char pattern[] = "/tmp/gw-bench-window-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    privateDesktop(root);

    int qtArgc = 1;
    char name[] = "app_main_window";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    Fonts::setFamilies(QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"));
    Symbols::setFolder(fs::path(GW_SHARE_DIR) / "icons");

    AppEnvironment environment = AppEnvironment::live({});
    environment.startThreatDataUpdater = {};
    environment.registerSingleInstanceHandlers = false;
    environment.isDefaultBrowser = [] { return true; };
    environment.postNotification = [](const std::string&, const std::string&) {};
    environment.openInBrowser = [](std::string_view, const std::optional<std::string>&,
                                   std::function<void(bool)> completion,
                                   const std::optional<std::string>&) { completion(true); };
    useWidgetWindows(environment);
    auto controller = std::make_unique<AppController>(std::move(environment));
    controller->applicationDidFinishLaunching();
    if (!spinUntil([&] { return controller->threatDataReady(); })) return 1;
    pause(1000);

    int clicks = 0;
    auto clickRounds = [&](const char* label) {
        std::vector<double> perClick;
        for (int r = 0; r < rounds; ++r) {
            const double before = processCPU();
            for (int i = 0; i < perRound; ++i) {
                const Activity::Entry* newest =
                    controller->activity().entries().empty() ? nullptr : &controller->activity().entries().front();
                const QUuid previous = newest ? newest->id : QUuid();
                OpenURLsEvent event;
                event.urls = {"https://en.wikipedia.org/wiki/Window_" + std::to_string(clicks++)};
                controller->openURLs(event);
                if (!spinUntil([&] { return controller->activity().entries().front().id != previous; })) std::abort();
                pause(pauseMs);
            }
            perClick.push_back((processCPU() - before) / perRound);
        }
        const double median = gwbench::median(perClick) * 1e3;
        std::printf("%s: app CPU per click %.3f ms (median of %d rounds of %d)\n", label, median, rounds, perRound);
        std::fflush(stdout);
        return median;
    };

    const double never = clickRounds("main window never opened");

    if (panelFirst) {
        auto* panel = dynamic_cast<MenuBarPanel*>(controller->panel());
        if (panel == nullptr) return 1;
        panel->present(std::nullopt);
        pause(500);
        panel->close();
        pause(500);
        std::printf("the tray panel was shown and closed before the opening\n");
    }

    QElapsedTimer opening;
    const double openingCPU = threadCPU();
    const long openingFaults = minorFaults();
    const double openingSystem = threadSystemTime();
    opening.start();
    CALLGRIND_START_INSTRUMENTATION;
    controller->openMain(MainSection::activity);
    auto* main = dynamic_cast<MainWindow*>(controller->mainWindow());
    if (main == nullptr) return 1;
    // The window paints once the platform exposes it, in the event loop: until then a repaint
    // draws nothing, so the opening lasts until that first paint has run.
    {
        FirstPaint painted(main->window());
        if (!spinUntil([&] { return painted.seen; })) return 1;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    const double openMs = static_cast<double>(opening.nsecsElapsed()) / 1e6;
    const double openCPUMs = (threadCPU() - openingCPU) * 1e3;
    const long openFaults = minorFaults() - openingFaults;
    const double openSystemMs = (threadSystemTime() - openingSystem) * 1e3;
    std::printf("opening the Activity section with %zu entries, until painted: %.1f ms (goal <= 40), "
                "of which main thread CPU %.1f ms (in the kernel %.1f ms), %ld minor page faults\n",
                controller->activity().entries().size(), openMs, openCPUMs, openSystemMs, openFaults);
    pause(500);
    const double shown = clickRounds("main window shown at Activity");

    main->window()->close();
    pause(500);
    const double closed = clickRounds("main window opened once and closed");
    std::printf("opened once and closed / never opened: %.2f (goal <= 1.1); shown / never opened: %.2f\n",
                closed / never, shown / never);

    controller.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
