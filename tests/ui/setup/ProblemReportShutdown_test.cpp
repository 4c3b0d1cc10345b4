// A problem-report window released while the application itself is being torn down: quitting with
// the window open leaves its release queued behind the ended event loop, and Qt destroys that queued
// call while it holds its own event lock. The window must not post anything then, or the quit hangs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ui/setup/ProblemReportWindow.h"

namespace gw {
namespace {

struct QuietHost final : ProblemReportHost {
    void sendProblemReport(const std::string&, const std::string&, const ProblemReport&, Completion) override {}
    void problemReportWindowDidClose() override {}
};

// Opens the window, queues its release behind an event loop that never runs again, and ends the
// application; exits 0 only when the teardown finishes.
[[noreturn]] void quitWithTheWindowReleaseQueued() {
    alarm(20);  // a hang ends the child with SIGALRM instead of blocking the run
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "ProblemReportShutdown";
    char* argv[] = {name, nullptr};
    {
        QuietHost host;
        QApplication app(argc, argv);
        auto window = std::make_shared<ProblemReportWindow>(&host, ProblemReport({{"app", "1.0 (3)"}}, ""),
                                                            std::nullopt, std::nullopt);
        window->show();
        QApplication::processEvents();
        QTimer::singleShot(0, &app, [window] {});
        window.reset();
    }
    std::_Exit(0);
}

TEST(ProblemReportShutdown, AWindowReleasedDuringTeardownLetsTheApplicationEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithTheWindowReleaseQueued(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gw
