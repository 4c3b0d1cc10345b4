// From the hold window's Flight Check button to a shown report: the controller with the real hold
// window and the real Flight Check window, the real client against the site and scanner peers. A
// held link's button opens the window, the disclosure is accepted, the scanner admits and runs the
// job, and the sealed report with its screenshot is opened, verified and shown; the hold stays
// undecided throughout.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/online/flightcheck/ScannerRun.h"
#include "tests/support/TestImages.h"
#include "tests/ui/flightcheck/FlightCheckWindowHarness.h"
#include "ui/flightcheck/FlightCheckScreenshotView.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::ScannerPeer;
using test::SitePeer;

constexpr std::int64_t admittedAt = 1797242400;  // the fixture report's acceptance
constexpr std::int64_t reportRead = 1797242730;

struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

class FlightCheckFromHold : public testing::AppControllerFixture, private ApplicationFirst {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
        Dialogs::setAlerts(consentAlerts_);
        site_.setFlightCheckOffer(test::matchingOffer(scanner_.origin(), scanner_.reportSigningKeyID()));
        site_.setClock([this] { return now_.load(); });
        scanner_.setClock([this] { return now_.load(); });
    }
    void TearDown() override {
        AppControllerFixture::TearDown();
        HoldWindow::setAnimationsOverride(std::nullopt);
        Dialogs::setAlerts(nullptr);
    }

    // The peers' configuration with the fixture report's run (browser, rules, stages, vocabularies).
    FlightCheckConfiguration configuration() { return test::peersWithFixtureRun(site_, scanner_); }

    // The scanner's run of an admitted job: queued, running, then complete with the fixture report
    // bound to this job and one PNG screenshot.
    void playReport(const FlightCheck::Session& session, const FlightCheckConfiguration& configuration) {
        scanner_.playJob(session.jobID,
                         test::fixtureJobLife(scanner_, session, configuration, {{test::pngImage(640, 400), "image/png"}}));
    }

    SitePeer site_;
    ScannerPeer scanner_;
    std::atomic<std::int64_t> now_{admittedAt};
    std::shared_ptr<test::HeldAlerts> consentAlerts_ = std::make_shared<test::HeldAlerts>();
    test::ManualClock clock_;
    HoldWindow* holdWindow_ = nullptr;
    FlightCheckWindow* flightWindow_ = nullptr;
};

TEST_F(FlightCheckFromHold, HoldButtonToVerifiedReport) {
    const FlightCheckConfiguration configured = configuration();
    writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}, {"networkDisclosureAccepted", true}});
    customize_ = [&](AppEnvironment& environment) {
        environment.makeFlightCheckClient = [&](const std::optional<ServerEndpoint>&, FlightCheckClient::Policy policy) {
            return std::make_unique<FlightCheckClient>(configured, site_.clientSession(3s, 5s),
                                                       scanner_.clientSession(3s, 5s), std::move(policy),
                                                       [this] { return FlightCheck::Date(std::chrono::seconds(now_.load())); });
        };
        environment.windows.makeHoldWindow = [this]() -> std::unique_ptr<HoldWindowInterface> {
            auto window = std::make_unique<HoldWindow>();
            holdWindow_ = window.get();
            return window;
        };
        environment.windows.makeFlightCheckWindow =
            [this](FlightCheckServing& service,
                   FlightCheckWindowInterface::Callbacks callbacks) -> std::unique_ptr<FlightCheckWindowInterface> {
            auto window = std::make_unique<FlightCheckWindow>(service, std::move(callbacks), clock_.sleep());
            flightWindow_ = window.get();
            return window;
        };
    };
    AppController& controller = launchReady();
    const std::string held = "https://paypal.com.secure-login.example/account/verify?step=2";
    controller.openURLs(event({held}));
    ASSERT_TRUE(test::spinUntil([&] { return holdWindow_ && holdWindow_->window()->isVisible(); }))
        << "outcomes: " << storedOutcomes().size();
    ASSERT_NE(holdWindow_->flightButton(), nullptr);
    ASSERT_TRUE(holdWindow_->flightButton()->isEnabled());

    consentAlerts_->script.push_back(1);  // "Send and Inspect in Isolation"
    holdWindow_->flightButton()->click();
    ASSERT_NE(flightWindow_, nullptr);
    EXPECT_TRUE(flightWindow_->isVisible());
    EXPECT_EQ(flightWindow_->exactURL(), held);
    ASSERT_TRUE(test::spinUntil([&] { return flightWindow_->session().has_value(); }));
    ASSERT_EQ(consentAlerts_->shown.size(), 1u);
    EXPECT_EQ(consentAlerts_->shown[0].parent, flightWindow_->window());

    playReport(*flightWindow_->session(), configured);
    now_ = admittedAt + 10;
    ASSERT_TRUE(clock_.wake());
    ASSERT_TRUE(test::spinUntil([&] { return flightWindow_->progress().has_value(); }));
    EXPECT_EQ(flightWindow_->statusLabel()->fullText(), QStringLiteral("Queued for Flight Check"));
    now_ = admittedAt + 20;
    ASSERT_TRUE(clock_.wake());
    ASSERT_TRUE(test::spinUntil(
        [&] { return flightWindow_->progress()->runStatus == FlightCheck::RunStatus::running; }));
    now_ = reportRead;
    ASSERT_TRUE(clock_.wake());
    ASSERT_TRUE(test::spinUntil([&] { return flightWindow_->report().has_value(); }))
        << (flightWindow_->detailLabel() ? flightWindow_->detailLabel()->fullText().toStdString() : "");

    // The report is on show with its screenshot and the report's controls; polling has ended.
    EXPECT_TRUE(flightWindow_->report()->classificationTrusted);
    EXPECT_EQ(flightWindow_->offered(), (FlightCheckWindow::Offers{.exportReport = true, .startNew = true}));
    EXPECT_TRUE(clock_.waiting.empty());
    QApplication::processEvents();
    EXPECT_FALSE(flightWindow_->content()->findChildren<FlightCheckScreenshotView*>().empty());
    // The scanner saw the job through to its acknowledgement and deletion.
    EXPECT_EQ(scanner_.requests(ScannerPeer::acknowledgeRoute).size(), 1u);
    EXPECT_EQ(scanner_.requests(ScannerPeer::deleteRoute).size(), 1u);

    // The hold is still waiting for the user's decision.
    EXPECT_FALSE(holdWindow_->decided());
    EXPECT_TRUE(holdWindow_->window()->isVisible());

    // Closing the report discards it; the next request starts afresh.
    flightWindow_->window()->close();
    EXPECT_FALSE(flightWindow_->report());
    EXPECT_FALSE(flightWindow_->exactURL());
}

}  // namespace
}  // namespace gw
