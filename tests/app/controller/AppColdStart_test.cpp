// A start by a click (no instance running): the link given at start-up is checked and a quiet one
// handed off as soon as the threat data is applied, before the panel and the other windows of
// launching are built; launching then finishes with the same steps and log lines as any start.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/controller/AppControllerFixture.h"

namespace gw::testing {
namespace {

using ColdStart = AppControllerFixture;

struct StartRecord {
    std::vector<std::string> lines;  // sorted, the launch line's version and build text included
    bool panelAtHandOff = true;
    std::vector<std::string> opened;
};

TEST_F(ColdStart, TheStartUpLinkGoesFirstAndLaunchingFinishesAsUsual) {
    const std::vector<std::string> link = quietLinks(1);
    auto start = [&](bool byClick, const std::string& logName) {
        Log::resetForTesting(root_ / logName);
        StartRecord record;
        customize_ = [&, byClick](AppEnvironment& environment) {
            environment.startedWithLinks = byClick;
            auto open = environment.openInBrowser;
            environment.openInBrowser = [&, open](std::string_view url, const std::optional<std::string>& target,
                                                  std::function<void(bool)> completion,
                                                  const std::optional<std::string>& previous) {
                record.panelAtHandOff = panel_ != nullptr;
                open(url, target, std::move(completion), previous);
            };
        };
        panel_ = nullptr;
        AppController& controller = make(/*gated=*/true);
        if (byClick) {
            controller.applicationDidFinishLaunching();
            // The single instance delivers the start-up link once the event loop runs.
            controller.openURLs(event(link));
            EXPECT_TRUE(spinUntil([&] { return loader_->started.load(); })) << "the start-up load begins at once";
            EXPECT_EQ(panel_, nullptr) << "no panel while the start-up link waits";
            EXPECT_FALSE(controller.launched());
        } else {
            controller.openURLs(event(link));
            controller.applicationDidFinishLaunching();
            spin();
            EXPECT_NE(panel_, nullptr);
        }
        EXPECT_TRUE(browser_.opened.empty()) << "links wait for the threat data";
        loader_->release();
        EXPECT_TRUE(spinUntil([&] { return browser_.opened.size() == 1 && panel_ != nullptr; }));
        EXPECT_TRUE(controller.launched());
        EXPECT_TRUE(controller.threatDataReady());
        spin();
        record.opened = browser_.opened;
        record.lines = logLines();
        std::sort(record.lines.begin(), record.lines.end());
        controller_.reset();
        loader_ = std::make_shared<GatedLoader>();
        browser_.opened.clear();
        return record;
    };

    const StartRecord usual = start(false, "usual.log");
    const StartRecord byClick = start(true, "click.log");
    EXPECT_TRUE(usual.panelAtHandOff);
    EXPECT_FALSE(byClick.panelAtHandOff) << "the link was handed off before the panel was built";
    EXPECT_EQ(byClick.opened, link);
    EXPECT_EQ(usual.opened, link);
    EXPECT_EQ(byClick.lines, usual.lines);
    EXPECT_NE(std::find_if(byClick.lines.begin(), byClick.lines.end(),
                           [](const std::string& line) { return line.starts_with("launch: "); }),
              byClick.lines.end());
}

TEST_F(ColdStart, AHeldStartUpLinkIsPresentedAndLaunchingFinishes) {
    customize_ = [](AppEnvironment& environment) { environment.startedWithLinks = true; };
    AppController& controller = make(/*gated=*/true);
    controller.applicationDidFinishLaunching();
    controller.openURLs(event(heldLinks(1)));
    loader_->release();
    // The hold is shown from the event loop's next turn, so the panel may come first.
    ASSERT_TRUE(spinUntil([&] { return panel_ != nullptr && holdWindow_ != nullptr; }));
    EXPECT_TRUE(browser_.opened.empty());
    EXPECT_TRUE(controller.activeHold().has_value());
}

}  // namespace
}  // namespace gw::testing
