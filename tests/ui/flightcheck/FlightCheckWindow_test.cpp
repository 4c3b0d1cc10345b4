// The Flight Check window against a real client and the two peers: the run from availability
// through consent, admission and polls on the window's own clock; the disclosure's texts and
// figures; refusing consent; addresses refused before anything is sent; what closing keeps and
// what it discards; a second begin() while a check is loaded.
#include <gtest/gtest.h>

#include "tests/ui/flightcheck/FlightCheckWindowHarness.h"
#include "tests/ui/flightcheck/FlightCheckReportSamples.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "ui/flightcheck/FlightCheckConsent.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::FlightCheckWindowRig;
using test::ScannerPeer;
using test::SitePeer;
using Offers = FlightCheckWindow::Offers;

TEST(FlightCheckWindow, BuildsIdleAndHidden) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Flight Check"));
    EXPECT_EQ(window.window()->size(), QSize(700, 590));
    EXPECT_EQ(window.window()->minimumSize(), QSize(560, 420));
    EXPECT_EQ(rig.title(), QStringLiteral("Flight Check"));
    EXPECT_EQ(rig.detail(), QStringLiteral("Choose Flight Check for a link to begin."));
    EXPECT_EQ(window.offered(), Offers{});
    EXPECT_FALSE(window.exactURL());
}

TEST(FlightCheckWindow, RunsFromAvailabilityThroughConsentToPolling) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    const std::string address = "https://example.com/login?next=%2Fhome";
    rig.window->begin(address);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(rig.visibilityChanges, 1);
    EXPECT_EQ(rig.title(), QStringLiteral("Checking Flight Check availability…"));
    EXPECT_EQ(rig.detail(), QStringLiteral("This availability request does not include the link."));
    ASSERT_NE(window.addressLabel(), nullptr);
    EXPECT_EQ(window.addressLabel()->fullText(), QString::fromStdString(address));
    EXPECT_EQ(window.addressLabel()->accessibleName(), QStringLiteral("Address being inspected"));

    // The availability request carries no part of the address.
    ASSERT_TRUE(test::spinUntil([&] { return !rig.alerts->shown.empty(); }));
    const auto availabilityRequests = rig.site.requests(SitePeer::flightCheckAvailabilityRoute);
    ASSERT_EQ(availabilityRequests.size(), 1u);
    EXPECT_EQ(availabilityRequests[0].http.body.find("example.com"), std::string::npos);
    EXPECT_TRUE(rig.scanner.requests().empty());

    // The disclosure, window-modal over the window, Cancel first and the default.
    const Alert& consent = rig.alerts->shown[0].alert;
    EXPECT_EQ(rig.alerts->shown[0].parent, window.window());
    EXPECT_EQ(consent.modality, Alert::Modality::window);
    EXPECT_EQ(consent.message, QStringLiteral("Send this exact address for Flight Check?"));
    EXPECT_EQ(consent.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Send and Inspect in Isolation")}));
    EXPECT_EQ(consent.returnButton, 0);
    ASSERT_TRUE(consent.accessory);
    auto* shownAddress = consent.accessory->findChild<FlightCheckText*>(QStringLiteral("consentAddress"));
    ASSERT_NE(shownAddress, nullptr);
    EXPECT_EQ(shownAddress->fullText(), QString::fromStdString(address));
    EXPECT_EQ(shownAddress->accessibleName(), QStringLiteral("Exact address that will be sent"));
    EXPECT_EQ(rig.title(), QStringLiteral("Checking Flight Check availability…"));
    EXPECT_TRUE(window.availability());

    rig.alerts->answer(FlightCheckConsent::sendButton);
    EXPECT_TRUE(window.consentGiven());
    EXPECT_TRUE(window.submissionInFlight());
    EXPECT_EQ(rig.title(), QStringLiteral("Requesting an isolated scanner…"));
    EXPECT_EQ(window.offered(), Offers{});

    ASSERT_TRUE(test::spinUntil([&] { return window.session().has_value(); }));
    EXPECT_FALSE(window.submissionInFlight());
    EXPECT_EQ(rig.title(), QStringLiteral("Queued for Flight Check"));
    EXPECT_EQ(window.offered(), (Offers{.cancel = true}));
    // The exact address went to the scanner's admission, digested as the session names it.
    ASSERT_EQ(rig.scanner.admittedJobs().size(), 1u);
    EXPECT_EQ(window.session()->jobID, rig.scanner.admittedJobs()[0]);
    EXPECT_EQ(window.session()->targetDigest, FlightCheck::targetDigest(address).value());

    // The first poll waits one second on the window's clock; polls follow one at a time.
    ScannerPeer::JobLife life;
    life.statuses = {{"queued", "not_committed"}, {"running", "navigation_committed"}};
    rig.scanner.playJob(window.session()->jobID, life);
    ASSERT_EQ(rig.clock.delays, (std::vector<std::chrono::milliseconds>{1000ms}));
    EXPECT_EQ(rig.service->count("poll"), 0u);
    ASSERT_TRUE(rig.clock.wake());
    EXPECT_EQ(rig.service->count("poll"), 1u);
    EXPECT_TRUE(rig.clock.waiting.empty()) << "no second wait while a poll is out";
    ASSERT_TRUE(test::spinUntil([&] { return window.progress().has_value(); }));
    EXPECT_EQ(rig.title(), QStringLiteral("Queued for Flight Check"));
    EXPECT_EQ(rig.detail(), QStringLiteral("The scanner has not named a current stage."));
    ASSERT_EQ(rig.clock.waiting.size(), 1u);
    ASSERT_TRUE(rig.clock.wake());
    ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check is running"); }));
    EXPECT_EQ(window.offered(), (Offers{.cancel = true}));
    EXPECT_EQ(rig.clock.delays, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms}));

    // A terminal progress without a report ends polling with only Close.
    FlightCheck::Progress expired;
    expired.runStatus = FlightCheck::RunStatus::expired;
    rig.service->nextProgress = expired;
    ASSERT_TRUE(rig.clock.wake());
    ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check expired before completion"); }));
    EXPECT_EQ(window.offered(), Offers{});
    EXPECT_TRUE(window.closeButton() && window.closeButton()->isVisible());
    EXPECT_TRUE(rig.clock.waiting.empty());
    EXPECT_FALSE(window.isPolling());
}

TEST(FlightCheckWindow, DisclosureFiguresAndMissingTerms) {
    test::kitApp();
    FlightCheck::Availability availability = test::availableScanner();
    const struct {
        std::int64_t retention;
        const char* minutes;
    } cases[] = {{3600, "within 60 minutes"}, {3599, "within 59 minutes"}};
    for (const auto& each : cases) {
        availability.retentionSeconds = each.retention;
        const QString text = FlightCheckConsent::disclosure(availability);
        EXPECT_TRUE(text.contains(QString::fromUtf8(each.minutes))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Processor: Glintwatch Scanning Ltd. Scanner region: eu-central.")));
        EXPECT_TRUE(text.contains(QStringLiteral("Allowance shown now: 2 visits and 4 accepted attempts remain")));
        EXPECT_TRUE(text.contains(QStringLiteral("behave differently on this computer.")));
        EXPECT_FALSE(text.contains(QStringLiteral("Mac")));
        EXPECT_EQ(text.split(QStringLiteral("\n\n")).size(), 7);
    }
    // Without a scanner region nothing is shown and the answer is no.
    availability.region.reset();
    EXPECT_FALSE(FlightCheckConsent::alert("https://example.com/", availability));
    auto alerts = std::make_shared<test::HeldAlerts>();
    Dialogs::setAlerts(alerts);
    std::optional<bool> answer;
    FlightCheckConsent::confirm("https://example.com/", availability, nullptr, [&](bool yes) { answer = yes; });
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(alerts->shown.empty());
    Dialogs::setAlerts(nullptr);
}

TEST(FlightCheckWindow, RefusingConsentClosesAndSendsNothing) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    for (int round = 0; round < 2; ++round) {
        rig.alerts->script.push_back(0);  // Cancel, as Return answers
        window.begin("https://example.com/reset?token=abc");
        ASSERT_TRUE(test::spinUntil([&] { return !window.exactURL(); })) << round;
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.consentGiven());
        EXPECT_FALSE(window.availability());
        EXPECT_EQ(window.addressLabel(), nullptr) << "no copy of the address stays in the closed window";
        EXPECT_EQ(rig.title(), QStringLiteral("Flight Check"));
        EXPECT_TRUE(rig.site.requests(SitePeer::grantRoute).empty());
        EXPECT_TRUE(rig.scanner.requests().empty());
        EXPECT_EQ(rig.service->count("submit"), 0u);
    }
    // Each request started afresh with its own availability request.
    EXPECT_EQ(rig.site.requests(SitePeer::flightCheckAvailabilityRoute).size(), 2u);
    EXPECT_EQ(rig.alerts->shown.size(), 2u);
}

TEST(FlightCheckWindow, RefusedAddressesShowTheFailureAndSendNothing) {
    const struct {
        const char* address;
        Failure failure;
    } cases[] = {
        {"https://example.com:8443/login", Failure::invalidURL},
        {"http://example.com:8080/", Failure::invalidURL},
        {"https://user:secret@example.com/", Failure::userInfoNotAllowed},
        {"https://user@example.com/", Failure::userInfoNotAllowed},
        {"ftp://example.com/file", Failure::invalidURL},
        {"javascript:alert(1)", Failure::invalidURL},
        {"example.com/login", Failure::invalidURL},
    };
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    for (const auto& each : cases) {
        window.begin(each.address);
        EXPECT_TRUE(window.isVisible()) << each.address;
        EXPECT_EQ(rig.title(), QStringLiteral("Flight Check is inconclusive")) << each.address;
        EXPECT_EQ(rig.detail(), FlightCheckWindow::failureMessage(each.failure)) << each.address;
        ASSERT_NE(window.addressLabel(), nullptr);
        EXPECT_EQ(window.addressLabel()->fullText(), QString::fromUtf8(each.address));
        EXPECT_EQ(window.offered(), (Offers{.startNew = true})) << each.address;
        // Closing discards it; the next request starts afresh.
        window.window()->close();
        EXPECT_FALSE(window.exactURL()) << each.address;
    }
    test::spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(rig.peerRequests(), 0u);
    EXPECT_TRUE(rig.service->calls.empty());
}

TEST(FlightCheckWindow, AddressIsPlainVisibleTextWithinFiveLines) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    // Formatting characters are shown, not obeyed.
    window.begin("https://example.com/\u202Eexe.pdf");
    ASSERT_NE(window.addressLabel(), nullptr);
    EXPECT_FALSE(window.addressLabel()->fullText().contains(QChar(0x202E)));
    EXPECT_TRUE(window.addressLabel()->fullText().contains(QStringLiteral("<U+202E>")));
    window.window()->close();

    // A very long address wraps anywhere and is cut at five lines in the window; the disclosure
    // holds all of it, scrolling beyond a dozen lines.
    const std::string longAddress = "https://example.com/?" + std::string(3000, 'a');
    rig.service->holding = true;
    window.begin(longAddress);
    test::spinUntil([] { return false; }, 50ms);
    ASSERT_NE(window.addressLabel(), nullptr);
    EXPECT_TRUE(window.addressLabel()->isTruncated());
    EXPECT_TRUE(window.addressLabel()->shownText().endsWith(QStringLiteral("…")));
    EXPECT_LT(window.addressLabel()->height(), 120);
    EXPECT_EQ(window.addressLabel()->fullText().size(), qsizetype(longAddress.size()));
    ASSERT_TRUE(rig.service->waitHeld());
    rig.service->releaseNext();
    ASSERT_EQ(rig.alerts->shown.size(), 1u);
    auto* shown = rig.alerts->shown[0].alert.accessory->findChild<FlightCheckText*>(QStringLiteral("consentAddress"));
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isTruncated());
    EXPECT_EQ(shown->width(), FlightCheckConsent::columnWidth);
    EXPECT_GT(shown->height(), 150);
    EXPECT_LT(shown->height(), 250);
    EXPECT_EQ(shown->shownText(), QString::fromStdString(longAddress));
}

TEST(FlightCheckWindow, UnavailableAnswersShowTheirFailure) {
    const struct {
        const char* reason;
        Failure failure;
    } cases[] = {
        {"service_disabled", Failure::notConfigured},
        {"configuration_unavailable", Failure::notConfigured},
        {"attempt_allowance_exhausted", Failure::attemptAllowanceExhausted},
        {"outstanding_reservation", Failure::capacityUnavailable},
        {"admission_blocked", Failure::capacityUnavailable},
    };
    for (const auto& each : cases) {
        FlightCheckWindowRig rig;
        auto offer = rig.site.flightCheckOffer();
        offer.reason = each.reason;
        rig.site.setFlightCheckOffer(offer);
        rig.window->begin("https://example.com/");
        ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check is inconclusive"); }))
            << each.reason << " " << rig.title().toStdString();
        EXPECT_EQ(rig.detail(), FlightCheckWindow::failureMessage(each.failure)) << each.reason;
        EXPECT_TRUE(rig.alerts->shown.empty()) << each.reason;
        EXPECT_TRUE(rig.scanner.requests().empty()) << each.reason;
    }
}

// What closing the window keeps and what it discards, state by state.
TEST(FlightCheckWindow, ClosingRules) {
    enum class Stage { availability, consent, submitting, unknownAdmission, queued, failureWithSession, ended, report };
    const struct {
        Stage stage;
        bool kept;
        const char* name;
    } cases[] = {
        {Stage::availability, false, "during the availability request"},
        {Stage::consent, false, "during the consent alert"},
        {Stage::submitting, true, "while the address is being submitted"},
        {Stage::unknownAdmission, true, "while admission is unresolved"},
        {Stage::queued, true, "while the job is queued"},
        {Stage::failureWithSession, true, "after a failed poll of a live job"},
        {Stage::ended, false, "after a terminal status"},
        {Stage::report, false, "with a report on show"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        FlightCheckWindowRig rig;
        FlightCheckWindow& window = *rig.window;
        const std::string address = "https://example.com/a";
        switch (each.stage) {
        case Stage::availability:
            rig.service->holding = true;
            window.begin(address);
            break;
        case Stage::consent:
            window.begin(address);
            ASSERT_TRUE(test::spinUntil([&] { return rig.alerts->pending(); }));
            break;
        case Stage::submitting:
            rig.service->holding = true;
            window.begin(address);
            ASSERT_TRUE(rig.service->waitHeld());
            rig.service->releaseNext();
            rig.alerts->answer(1);
            ASSERT_TRUE(window.submissionInFlight());
            break;
        case Stage::unknownAdmission:
            ASSERT_NO_FATAL_FAILURE(rig.runToUnresolvedAdmission(address));
            break;
        case Stage::queued: rig.runToQueued(address); break;
        case Stage::failureWithSession: {
            rig.runToQueued(address);
            rig.service->nextProgress = FlightCheck::Outcome<FlightCheck::Progress>(Failure::reportCouldNotBeVerified);
            rig.clock.wake();
            ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check is inconclusive"); }));
            break;
        }
        case Stage::ended:
        case Stage::report: {
            rig.runToQueued(address);
            FlightCheck::Progress ended;
            ended.runStatus = FlightCheck::RunStatus::failed;
            if (each.stage == Stage::report) {
                ended.runStatus = FlightCheck::RunStatus::complete;
                ended.report = FlightCheck::Report{};
                ended.report->runStatus = FlightCheck::RunStatus::complete;
            }
            rig.service->nextProgress = ended;
            rig.clock.wake();
            ASSERT_TRUE(test::spinUntil([&] { return window.progress().has_value(); }));
            break;
        }
        }
        ASSERT_TRUE(window.isVisible());
        const int before = rig.visibilityChanges;
        window.window()->close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(rig.visibilityChanges, before + 1);
        EXPECT_EQ(window.exactURL().has_value(), each.kept);
        if (each.kept) {
            // The next request brings the same check back and ignores its own address.
            window.begin("https://example.org/other");
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(window.exactURL(), address);
        }
        // A late availability answer or consent finds nothing to act on.
        while (!rig.service->held.empty()) rig.service->releaseNext();
        while (rig.alerts->pending()) rig.alerts->answer(1);
        test::spinUntil([] { return false; }, 50ms);
        if (!each.kept) {
            EXPECT_FALSE(window.exactURL());
            EXPECT_EQ(rig.service->count("submit"), each.stage == Stage::ended || each.stage == Stage::report ? 1u : 0u);
        }
    }
}

// A check kept with its window closed gives a sign when its report arrives, and reopening shows
// the report where it was left.
TEST(FlightCheckWindow, AReportForAClosedWindowIsToldAndTheWindowReopens) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued("https://example.com/a");
    EXPECT_FALSE(window.keepsCheck()) << "on show, nothing is kept away";
    window.window()->close();
    ASSERT_TRUE(window.keepsCheck());

    FlightCheck::Progress running;
    running.runStatus = FlightCheck::RunStatus::running;
    rig.service->nextProgress = running;
    rig.clock.wake();
    ASSERT_TRUE(test::spinUntil([&] { return window.progress().has_value(); }));
    test::spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(rig.newsWhileClosed, 0) << "progress is no news";

    FlightCheck::Progress done;
    done.runStatus = FlightCheck::RunStatus::complete;
    done.report = FlightCheck::Report{};
    done.report->runStatus = FlightCheck::RunStatus::complete;
    rig.service->nextProgress = done;
    rig.clock.wake();
    ASSERT_TRUE(test::spinUntil([&] { return rig.newsWhileClosed == 1; }));
    EXPECT_TRUE(window.keepsCheck());
    window.reopen();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.keepsCheck());
    EXPECT_TRUE(window.report().has_value());
}

TEST(FlightCheckWindow, AnotherAddressWhileLoadedSaysSo) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued("https://example.com/first");
    window.begin("https://example.com/first");
    EXPECT_EQ(window.noteLabel(), nullptr) << "the same address only shows the window";
    window.begin("https://example.org/second");
    ASSERT_NE(window.noteLabel(), nullptr);
    EXPECT_EQ(window.noteLabel()->fullText(), QStringLiteral("Still showing the check of the address above."));
    EXPECT_EQ(window.exactURL(), "https://example.com/first");
    EXPECT_EQ(rig.service->count("availability"), 1u);
    // The note stays through later views of the same check.
    ScannerPeer::JobLife life;
    life.statuses = {{"running", "navigation_committed"}};
    rig.scanner.playJob(window.session()->jobID, life);
    rig.clock.wake();
    ASSERT_TRUE(test::spinUntil([&] { return rig.title() == QStringLiteral("Flight Check is running"); }));
    EXPECT_NE(window.noteLabel(), nullptr);
}

TEST(FlightCheckWindow, StopClearsAndCloses) {
    FlightCheckWindowRig rig;
    FlightCheckWindow& window = *rig.window;
    rig.runToQueued();
    const QUuid before = window.generation();
    window.stop();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.exactURL());
    EXPECT_FALSE(window.session());
    EXPECT_NE(window.generation(), before);
    // The poll that was waiting finds a newer generation and sends nothing.
    rig.clock.wake();
    EXPECT_EQ(rig.service->count("poll"), 0u);
}

// A check the scanner would not visit: the report says the navigation never committed because its
// destination was refused. When the address itself is a private (or other non-public) IP address,
// the window says in plain words why nothing was visited; for a public address (where the refusal
// was of a hop after it) or a visit that reached its page, it does not.
TEST(FlightCheckWindow, APrivateAddressSaysWhyItWasNotVisited) {
    const QString why = QStringLiteral("The scanner visits only public addresses, and this one is private.");
    FlightCheck::Report refused;
    refused.runStatus = FlightCheck::RunStatus::complete;
    refused.contactState = FlightCheck::ContactState::notCommitted;
    refused.assessment = FlightCheck::Assessment::inconclusive;
    for (const auto& [code, status] : {std::pair{"dns", FlightCheck::StageStatus::complete},
                                       std::pair{"navigation", FlightCheck::StageStatus::limited}}) {
        FlightCheck::Stage stage;
        stage.code = code;
        stage.status = status;
        refused.stages.push_back(stage);
    }
    refused.limitations = {{"essential_resource_blocked", "navigation", "2026-12-16T23:00:00Z"}};
    FlightCheck::Report reached = refused;
    reached.contactState = FlightCheck::ContactState::contactObserved;
    FlightCheck::Report failed = refused;
    failed.limitations = {{"navigation_error", "navigation", "2026-12-16T23:00:00Z"}};
    const struct {
        const char* what;
        std::string address;
        const FlightCheck::Report& report;
        bool says;
    } cases[] = {
        {"a private IPv4 address", "http://192.168.10.5/login", refused, true},
        {"loopback", "http://127.0.0.1/", refused, true},
        {"link-local (a cloud's metadata address)", "http://169.254.169.254/latest/meta-data/", refused, true},
        {"a unique local IPv6 address", "http://[fd00::5]/admin", refused, true},
        {"an IPv4-mapped private address", "https://[::ffff:10.0.0.1]/", refused, true},
        {"a public name whose redirect was refused", "https://example.com/login", refused, false},
        {"a public IP address", "http://93.184.216.34/", refused, false},
        {"a private address whose page was reached", "http://192.168.10.5/login", reached, false},
        {"a private address whose navigation failed otherwise", "http://192.168.10.5/login", failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlightCheckWindowRig rig;
        FlightCheckWindow& window = *rig.window;
        rig.runToQueued(c.address);
        rig.service->nextProgress = test::progressOf(c.report);
        ASSERT_TRUE(rig.clock.wake());
        ASSERT_TRUE(test::spinUntil([&] { return window.report().has_value(); }));
        // The report's lines, once the window shows them.
        QStringList texts;
        const auto shown = [&] {
            texts.clear();
            for (const FlightCheckText* text : window.window()->findChildren<FlightCheckText*>()) {
                if (text->isVisibleTo(window.window())) texts.append(text->fullText());
            }
            return texts.contains(QStringLiteral("Stages"));
        };
        ASSERT_TRUE(test::spinUntil(shown));
        EXPECT_EQ(texts.count(why), c.says ? 1 : 0) << texts.join(QStringLiteral(" | ")).toStdString();
        if (c.says) {
            // Under the headline, before the stages.
            EXPECT_LT(texts.indexOf(why), texts.indexOf(QStringLiteral("Stages")));
        }
    }
}

}  // namespace
}  // namespace gw
