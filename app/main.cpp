// glintwatch-app: the application the launcher becomes. "--probe" prints the diagnostic report
// without starting anything else; otherwise the process claims the single instance (or hands its
// links to the running one and ends), then runs the application controller on the Qt event loop
// until the session ends.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef GW_APP_WIDGETS
#include <QApplication>

#include "app/shell/WidgetWindows.h"
#else
#include <QCoreApplication>
#endif

#include "BuildConfig.h"
#include "app/AppController.h"
#include "app/AppEnvironment.h"
#include "app/Diagnostics.h"
#include "app/QuitSignals.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/SingleInstance.h"

namespace {

// The diagnostic report: no lock, no socket, no window, no log line, no file touched.
int probe() {
    gw::Log::stop();
    if (gw::Diagnostics::probe(stdout)) return 0;
    std::fputs("glintwatch: the report could not be written to standard output\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int index = 0; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--probe") return probe();
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The string tables before any other thread runs.
    gw::L10n::installForApplication();
    if (!gw::SingleInstance::claim(arguments)) return gw::SingleInstance::exitStatus();

#ifdef GW_APP_WIDGETS
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
#else
    QCoreApplication application(argc, argv);
#endif
    gw::quitEventLoopOnTerminationSignals();

    gw::AppEnvironment environment = gw::AppEnvironment::live(arguments);
#ifdef GW_APP_WIDGETS
    gw::useWidgetWindows(environment);
#endif
    auto controller = std::make_unique<gw::AppController>(std::move(environment));
    controller->applicationDidFinishLaunching();
    application.exec();

    // A normal quit: write what is pending.
    controller->prepareToQuit();
    controller.reset();
    return 0;
}
