// What the main window's test hosts share: real history and trusted-sites stores in a temporary
// folder, the test's settings (and managed policy), no threat data, and nothing done for the
// requests a test does not watch. A host adds its own Updates and what it records.
#pragma once

#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/windows/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"

namespace gw::test {

// Answers the main window's questions from real stores and takes its requests without acting on
// them. A derived host hands its Stores to the protected constructor and overrides the requests
// that its test watches.
class StoreBackedHost : public MainWindowHost {
public:
    // What a test may vary. By default there is no managed policy, history is kept for 30 days and
    // both clocks are the system's; a test can pass its own clocks.
    struct Stores {
        Settings local;
        nlohmann::json policy = nlohmann::json::object();
        std::int64_t historyDays = 30;
        Activity::Clock activityClock = Activity::systemNow;
        TrustList::Clock trustClock = TrustList::systemNow;
    };

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return true; }
    const ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    Activity& activity() override { return *activity_; }
    TrustList& trust() override { return *trust_; }
    const ThreatLists& threatLists() const override { return lists_; }
    void handleClickedURL(WebURL, const std::optional<LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(AppStateFix) override {}
    void updateSettings(const std::function<void(Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    // The callback is dropped without being called, so a caller gets no answer unless a derived
    // host overrides this.
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}

protected:
    // Taken by value so that the policy and the clocks can be moved out. The temporary folder
    // already exists here, because members are initialised before the constructor's body runs, and
    // it is new, so neither store finds a saved file.
    explicit StoreBackedHost(Stores stores) {
        overlay_ = std::make_unique<ManagedSettingsOverlay>(
            std::make_shared<FixedManagedPreferenceSource>(std::move(stores.policy)), stores.local);
        activity_ = std::make_unique<Activity>(stores.historyDays, true, folder() / "activity.json",
                                               PrivateFileIO::live(), std::move(stores.activityClock));
        trust_ = std::make_unique<TrustList>(PublicSuffixList::fallback(), folder() / "trusted.json",
                                             PrivateFileIO::live(), true, std::move(stores.trustClock));
    }

    // Gives derived hosts the overlay to change; settingsOverlay() hands it out as const.
    ManagedSettingsOverlay& overlay() { return *overlay_; }

    ThreatLists lists_ = ThreatLists::empty();

private:
    // Declared before the stores so that it outlives them: members are destroyed in reverse order,
    // and the folder is removed only after both stores are gone.
    QTemporaryDir folder_;
    std::unique_ptr<ManagedSettingsOverlay> overlay_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
};

}  // namespace gw::test
