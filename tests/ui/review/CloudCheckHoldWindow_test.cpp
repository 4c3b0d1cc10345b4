// Cloud Check end to end from the hold window: the controller with the real client and the real
// hold window, the site peer answering on a loopback HTTPS server. A held link's "Check in the
// Cloud" shows the peer's answer in the window and leaves the summary on the hold; without a
// server the button is not offered at all.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/app/controller/AppControllerFixture.h"
#include "tests/support/SitePeer.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/PillButton.h"
#include "ui/review/HoldWindow.h"

namespace gw {
namespace {

// Lists in force whose suffix list is the full one (the built-in list does not know "co.za").
ThreatLists listsWithFullSuffixList() {
    std::ifstream file(std::filesystem::path(GW_DATA_DIR) / "threat-lists" / "public_suffix_list.dat");
    std::stringstream text;
    text << file.rdbuf();
    return ThreatLists({}, {}, {}, PublicSuffixList::parse(text.str()), "test", std::nullopt);
}

struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

class CloudCheckHoldWindow : public testing::AppControllerFixture, private ApplicationFirst {
protected:
    void SetUp() override {
        AppControllerFixture::SetUp();
        test::controlAppearance();
        HoldWindow::setAnimationsOverride(false);
    }
    void TearDown() override {
        AppControllerFixture::TearDown();
        HoldWindow::setAnimationsOverride(std::nullopt);
    }

    AppController& launch(bool withServer) {
        writeSettings({{"historyRetentionDays", 30}, {"onboardingCompleted", true}, {"networkDisclosureAccepted", true}});
        customize_ = [this, withServer](AppEnvironment& environment) {
            environment.windows.makeHoldWindow = [this] {
                auto window = std::make_unique<HoldWindow>();
                window_ = window.get();
                return window;
            };
            environment.makeCloudCheck = [this, withServer](const std::optional<ServerEndpoint>& endpoint) {
                if (!withServer) return std::make_unique<CloudCheck>(endpoint);
                return std::make_unique<CloudCheck>(site_.endpoint(), site_.clientSession());
            };
        };
        return launchReady();
    }

    test::SitePeer site_;
    HoldWindow* window_ = nullptr;
};

TEST_F(CloudCheckHoldWindow, CheckInTheCloudShowsThePeersAnswer) {
    site_.registerDomain("example.co.za", {9, true, false});
    AppController& controller = launch(true);
    controller.applyThreatData(listsWithFullSuffixList());
    controller.handleClickedURL(*WebURL::parse("https://paypal.com@login.example.co.za/verify?session=abc"),
                                std::nullopt);
    ASSERT_TRUE(controller.activeHold());
    // The hold window is made as the hold is presented.
    ASSERT_TRUE(testing::spinUntil([&] { return window_ != nullptr && window_->cloudButton() != nullptr; }));
    EXPECT_EQ(window_->cloudButton()->text(), QStringLiteral("Check in the Cloud"));

    window_->cloudButton()->click();
    EXPECT_EQ(window_->cloudState().kind, HoldWindow::CloudState::Kind::checking);
    ASSERT_TRUE(testing::spinUntil([&] { return window_->cloudResult().has_value(); }));

    const CloudCheck::Result& result = *window_->cloudResult();
    EXPECT_EQ(result.registrableDomain, "example.co.za");
    EXPECT_EQ(result.domainAgeDays, 9);
    ASSERT_EQ(result.notes.size(), 3u);
    const QStringList shown = window_->shownTexts();
    EXPECT_TRUE(shown.contains(QStringLiteral("example.co.za")));
    EXPECT_TRUE(shown.contains(QStringLiteral("The domain was registered 9 days ago.")));
    for (const std::string& note : result.notes) EXPECT_TRUE(shown.contains(QString::fromStdString(note))) << note;
    EXPECT_EQ(window_->cloudButton()->text(), QStringLiteral("Cloud Check complete"));

    // Only the domain was sent; the hold keeps the summary for its record, and no history entry
    // was written for the check itself.
    const auto requests = site_.requests(test::SitePeer::cloudCheckRoute);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].http.body, R"({"registrable_domain":"example.co.za"})");
    EXPECT_EQ(controller.activeHold()->cloudCheckSummary, AppController::cloudCheckSummary(result));
    for (const auto& entry : controller.activity().entries()) {
        EXPECT_NE(entry.outcome, Activity::Outcome::cloudChecked);
    }
    window_->goBack();
}

TEST_F(CloudCheckHoldWindow, NotOfferedWithoutAServer) {
    AppController& controller = launch(false);
    controller.handleClickedURL(*WebURL::parse("https://paypal.com@login.example.co.za/verify"), std::nullopt);
    ASSERT_TRUE(controller.activeHold());
    testing::spin();
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(window_->cloudButton(), nullptr);
    for (const QString& text : window_->shownTexts()) {
        EXPECT_FALSE(text.contains(QStringLiteral("connection"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Cloud"))) << text.toStdString();
    }
    EXPECT_EQ(site_.requestCount(), 0u);
    window_->goBack();
}

}  // namespace
}  // namespace gw
