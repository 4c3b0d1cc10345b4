// A host for the main window's tests: real history and trusted-sites stores in a temporary folder,
// settings the test sets, and a record of every request the window and its panes make.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stores/Activity.h"
#include "stores/Settings.h"
#include "stores/Updates.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/StoreBackedHost.h"

namespace gw::test {

class MainTestHost final : public StoreBackedHost {
public:
    explicit MainTestHost(bool isDefaultBrowser = true, Settings local = historyOn())
        : StoreBackedHost(Stores{std::move(local), nlohmann::json::object(), 90}), isDefault(isDefaultBrowser) {}

    static Settings historyOn() {
        Settings settings;
        settings.historyRetentionDays = 30;
        return settings;
    }

    std::filesystem::path defaultsFile() const { return folder() / "Glintwatch.conf"; }

    void setSettings(const Settings& local) { overlay().publish(local); }
    void setThreatLists(ThreatLists lists) { lists_ = std::move(lists); }

    // Adds a history entry (newest first, as the store keeps them).
    QUuid record(const std::string& domain, Activity::Outcome outcome, Activity::Date date,
                 std::optional<std::string> cloudSummary = std::nullopt) {
        Activity::Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = date;
        entry.registrableDomain = domain;
        entry.urlString = "https://" + domain;
        entry.outcome = outcome;
        entry.cloudCheckSummary = std::move(cloudSummary);
        activity().record(entry);
        return entry.id;
    }

    bool isDefaultBrowser() const override { return isDefault; }
    bool defaultBrowserRoleLost() const override { return roleLost && !isDefault; }
    bool removalUnderway() const override { return removing; }
    Updates& updates() override { return updates_; }
    void presentDemoHold(const std::string& sourceApp) override { demoHolds.push_back(sourceApp); }
    int heldLinks() const override { return held; }
    void reviewHeldLinks() override { ++reviews; }
    void performFix(AppStateFix fix) override { fixes.push_back(fix); }
    void showDefaultBrowserGuide() override { ++guides; }
    void forward(const std::string& url, std::function<void(bool)>) override { forwarded.push_back(url); }
    void checkForUpdates() override { ++updateChecks; }
    void openProblemReport(const std::optional<std::string>& prefill) override { reports.push_back(prefill); }
    void runUninstaller() override { ++uninstalls; }

    bool isDefault;
    bool roleLost = false;
    bool removing = false;
    std::vector<AppStateFix> fixes;
    std::vector<std::string> demoHolds;
    std::vector<std::string> forwarded;
    std::vector<std::optional<std::string>> reports;
    int held = 0;  // links held for review, on show or waiting
    int reviews = 0;
    int guides = 0;
    int updateChecks = 0;
    int uninstalls = 0;

private:
    Updates updates_;
};

// Seconds since 1970 as the history keeps them.
inline Activity::Date historyDate(const QDateTime& when) {
    return Activity::Date(std::chrono::duration<double>(double(when.toMSecsSinceEpoch()) / 1000.0));
}

// Lets posted layout requests and deferred deletions run.
inline void settle(int turns = 5) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

}  // namespace gw::test
