// A host for the Trusted Sites pane's tests: a real trusted-sites list (and history) in a
// temporary folder whose clock the test moves, and an optional managed policy.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"

namespace gw::test {

class TrustedSitesHost final : public MainWindowHost {
public:
    explicit TrustedSitesHost(nlohmann::json policy = nlohmann::json::object()) {
        overlay_ = std::make_unique<ManagedSettingsOverlay>(std::make_shared<FixedManagedPreferenceSource>(policy),
                                                            Settings{});
        activity_ = std::make_unique<Activity>(30, true, folder() / "activity.json", PrivateFileIO::live());
        trust_ = std::make_unique<TrustList>(PublicSuffixList::fallback(), folder() / "trusted.json",
                                             PrivateFileIO::live(), true, [this] { return now; });
    }

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    // Adds each domain one minute after the one before (the last is the newest).
    void trustAll(std::initializer_list<const char*> domains) {
        for (const char* domain : domains) {
            now += std::chrono::duration<double>(60);
            trust_->add(domain);
        }
    }

    bool isDefaultBrowser() const override { return true; }
    const ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    Activity& activity() override { return *activity_; }
    TrustList& trust() override { return *trust_; }
    const ThreatLists& threatLists() const override { return lists_; }
    Updates& updates() override { return updates_; }
    void handleClickedURL(const WebURL&, const std::optional<LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(AppStateFix) override {}
    void updateSettings(const std::function<void(Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}

    // 2026-12-14 12:00 UTC, moved by the test.
    TrustList::Date now{std::chrono::duration<double>(1797249600.0)};

private:
    QTemporaryDir folder_;
    ThreatLists lists_ = ThreatLists::empty();
    std::unique_ptr<ManagedSettingsOverlay> overlay_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
    Updates updates_;
};

// Runs the event loop until `done` holds or `milliseconds` pass; answers whether it held.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace gw::test
