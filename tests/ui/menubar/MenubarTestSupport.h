// Shared pieces of the menu-bar tests: a status item that records what is written to it, a host
// that records what the panel asks of it, and a clock the test moves.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/HoldWindowInterface.h"
#include "app/windows/PanelHost.h"
#include "stores/Updates.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/menubar/StatusItem.h"

namespace gw::test {

class RecordingStatusItem final : public StatusItem {
public:
    bool button = true;
    // These count calls, not changes: writing the same glyph twice adds two, so a redundant write
    // shows up.
    int glyphWrites = 0, toolTipWrites = 0, labelWrites = 0;
    StatusIcon::Variant variant = StatusIcon::Variant::checking;
    bool badged = false;
    QString toolTip, label;
    QRect frame;
    // Empty until onClick is called; a test calls it to act as a click, and calling it while empty
    // throws std::bad_function_call.
    std::function<void(Click)> handler;

    bool hasButton() const override { return button; }
    void setGlyph(StatusIcon::Variant v, bool b) override {
        ++glyphWrites;
        variant = v;
        badged = b;
    }
    void setToolTip(const QString& text) override {
        ++toolTipWrites;
        toolTip = text;
    }
    void setAccessibleLabel(const QString& text) override {
        ++labelWrites;
        label = text;
    }
    QRect geometry() const override { return frame; }
    // The menu a secondary click on a real tray icon would open.
    QMenu* menu = nullptr;
    void setContextMenu(QMenu* m) override { menu = m; }
    void onClick(std::function<void(Click)> h) override { handler = std::move(h); }
    int writes() const { return glyphWrites + toolTipWrites + labelWrites; }
};

class FakeUpdater final : public UpdaterController {
public:
    bool sessionInProgress() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return true; }
    // The value is dropped, so the getter above still answers true after a call with false.
    void setAutomaticallyChecksForUpdates(bool) override {}
    void resetUpdateCycle() override {}
    void checkForUpdates() override {}
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return std::nullopt; }
};

class RecordingHoldWindow final : public HoldWindowInterface {
public:
    int broughtToFront = 0;
    void presentHold(HoldHost*, const HoldPresentation&) override {}
    void updateQueueDepth(int) override {}
    bool hasEverPresented() const override { return false; }
    void setHasEverPresented(bool) override {}
    void centre() override {}
    void bringToFront() override { ++broughtToFront; }
    bool raiseForReview() override {
        ++raisedForReview;
        return true;
    }
    int raisedForReview = 0;
};

class RecordingPanelHost final : public PanelHost {
public:
    explicit RecordingPanelHost(bool withUpdater)
        : updates_([withUpdater]() -> std::unique_ptr<UpdaterController> {
                       // The lambda names its return type because nullptr and the FakeUpdater
                       // pointer would otherwise deduce two different types.
                       if (!withUpdater) return nullptr;
                       return std::make_unique<FakeUpdater>();
                   },
                   [] { return true; }) {
        updates_.start();
    }

    // Order is kept only within one list: a showOnboarding call and an openMain call go to
    // different lists, so their sequence is lost.
    std::vector<std::string> calls;
    LoginItem::Status login = LoginItem::Status::notRegistered;
    std::vector<bool> loginRequests;
    std::vector<MainSection> opened;
    std::vector<AppStateFix> fixes;
    std::vector<std::string> forwarded;
    RecordingHoldWindow hold;

    void performFix(AppStateFix fix) override { fixes.push_back(fix); }
    void showOnboarding() override { calls.push_back("showOnboarding"); }
    void openMain(MainSection section) override { opened.push_back(section); }
    // The completion callback is never called, so whatever waits for it stays pending.
    void forward(const std::string& url, std::function<void(bool)>) override { forwarded.push_back(url); }
    HoldWindowInterface* holdWindow() const override { return const_cast<RecordingHoldWindow*>(&hold); }
    Updates& updates() override { return updates_; }
    void panelDidTogglePause() override { calls.push_back("panelDidTogglePause"); }
    // Reports success but leaves login alone; a test that expects a new status sets that field
    // itself.
    bool setLoginItemEnabled(bool enabled) override {
        loginRequests.push_back(enabled);
        return true;
    }
    void openProblemReport(const std::optional<std::string>& prefill) override {
        // A prefill of "x" records "openProblemReport:x"; a present but empty one still leaves the
        // colon, which tells it apart from none.
        calls.push_back(prefill ? "openProblemReport:" + *prefill : "openProblemReport");
    }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    void copyDiagnostics() override { calls.push_back("copyDiagnostics"); }
    LoginItem::Status loginItemStatus() const override { return login; }

private:
    Updates updates_;
};

// A clock the test sets.
struct TestClock {
    // Held by shared pointer, so copies of the clock and the functions it hands out all read one
    // time.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                                std::chrono::hours(1));
    std::function<std::chrono::steady_clock::time_point()> function() const {
        // Captures the pointer, not the time, so functions handed out earlier see later advances
        // and may outlive the clock.
        return [now = now] { return *now; };
    }
    void advance(std::chrono::milliseconds by) { *now += by; }
};

}  // namespace gw::test
