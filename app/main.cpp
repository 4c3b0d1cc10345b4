// glintwatch-app: the application the launcher becomes. "--probe" prints the diagnostic report
// without starting anything else; otherwise the process claims the single instance (or hands its
// links to the running one and ends), then runs the application controller on the Qt event loop
// until the session ends.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef GW_APP_WIDGETS
#include <QApplication>

#include "app/shell/StartFailure.h"
#include "app/shell/WidgetWindows.h"
#else
#include <QCoreApplication>
#endif

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/reports/Diagnostics.h"
#include "app/controller/QuitSignals.h"
#include "platform/CommandLineHelp.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/LoginItem.h"
#include "stores/DigestService.h"
#include "stores/SingleInstance.h"
#include "threatdata/ThreatDataStore.h"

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
    if (const auto request = gw::CommandLineHelp::requested(std::vector<std::string_view>(argv, argv + argc));
        request != gw::CommandLineHelp::Request::none) {
        std::fputs(gw::CommandLineHelp::answer(request).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    for (int index = 0; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--probe") return probe();
    }
    // The autostart entry's start at login (stores/LoginItem.h) shows no window; the flag is no link.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto loginFlag = std::remove(arguments.begin(), arguments.end(), gw::LoginItem::startArgument);
    const bool atLogin = loginFlag != arguments.end();
    arguments.erase(loginFlag, arguments.end());

    // The string tables before any other thread runs.
    gw::L10n::installForApplication();
    if (!gw::SingleInstance::claim(arguments)) {
#ifdef GW_APP_WIDGETS
        // Only where a window can be shown at all (Qt ends the process when it finds no display).
        const bool display = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
        if (!gw::SingleInstance::failure().empty() && display) {
            std::size_t links = 0;
            for (const std::string& argument : arguments) links += argument.rfind("--", 0) == 0 ? 0 : 1;
            // A clicked link must not vanish with a line on standard error nobody reads.
            QApplication application(argc, argv);
            gw::StartFailure::show(gw::SingleInstance::failure(), links);
        }
#endif
        return gw::SingleInstance::exitStatus();
    }
    // The threat data's signature and the digests are left to the helper installed beside this program.
    std::error_code unknown;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown) gw::DigestService::useHelper(self.parent_path() / "glintwatch-verify");

    // Started by a click: the threat data starts loading now, beside the rest of start-up, and the
    // controller's start-up load takes this result.
    // The helper run that start-up's checks wait for is started first, so that it loads while the
    // threat data's files are read; the same run then answers each bundle's check and, on this
    // thread once the application object is made, the history's snapshot digest.
    // It ends once both the load and the controller's start are through, whichever comes last.
    std::shared_future<gw::ThreatLists> earlyLoad;
    const auto startUpChecks = std::make_shared<std::atomic<int>>(2);
    const auto startUpCheckDone = [startUpChecks] {
        if (startUpChecks->fetch_sub(1) == 1) gw::DigestService::endEarlyHelpers();
    };
    if (gw::AppEnvironment::carriesLinks(arguments)) {
        earlyLoad = std::async(std::launch::async, [startUpCheckDone] {
                        gw::DigestService::startHelperEarly();
                        gw::ThreatLists lists = gw::ThreatData::load(true);
                        startUpCheckDone();
                        return lists;
                    }).share();
    }

#ifdef GW_APP_WIDGETS
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
#else
    QCoreApplication application(argc, argv);
#endif
    gw::quitEventLoopOnTerminationSignals();

    gw::AppEnvironment environment = gw::AppEnvironment::live(arguments);
    environment.startedAtLogin = atLogin && !environment.startedWithLinks;
    if (earlyLoad.valid()) environment.loadThreatData = [earlyLoad] { return earlyLoad.get(); };
#ifdef GW_APP_WIDGETS
    gw::useWidgetWindows(environment);
#endif
    auto controller = std::make_unique<gw::AppController>(std::move(environment));
    controller->applicationDidFinishLaunching();
    if (earlyLoad.valid()) startUpCheckDone();
    application.exec();

    // A normal quit: write what is pending.
    controller->prepareToQuit();
    controller.reset();
    return 0;
}
