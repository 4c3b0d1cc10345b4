// The real main window with every real pane, for tests that look at all sections at once: a host
// whose history holds entries of every outcome (with their source applications), whose trusted
// sites are filled, whose settings changes are saved and republished, and fixed settings services
// (two browsers, three languages, a notification service).
#pragma once

#include <QUuid>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stores/Activity.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"
#include "tests/ui/main/StoreBackedHost.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/CloudCheckPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/main/TrustedSitesPane.h"

namespace gw::test {

// Fills its stores while it is constructed, then hands windows what they ask for: services with
// fixed answers, the update state, and settings that can be changed and republished. The
// constructor records the history, adds the trusted sites and writes one flag to the defaults
// file, so all of that is in place before a window can be made. makeWindow then passes the host
// itself, a pane factory and the path of that same defaults file. The window and its factory keep
// a plain pointer to the host, so declare the host first and let it outlive the window.
class AllSectionsHost final : public StoreBackedHost {
public:
    AllSectionsHost() : StoreBackedHost(Stores{settings(), nlohmann::json::object(), 90}) {
        using Outcome = Activity::Outcome;
        struct Row {
            const char* domain;
            Outcome outcome;
            const char* source;
        };
        const Row rows[] = {
            {"github.com", Outcome::openedQuietly, "Thunderbird"},
            {"secure-paypa1-login.example", Outcome::heldTrusted, "Thunderbird"},
            {"bit.ly", Outcome::passedThrough, "Signal"},
            {"account-review.example", Outcome::heldOpenedAnyway, "Element"},
            {"mozilla.org", Outcome::cloudChecked, "Slack"},
            {"parcel-tracking.example", Outcome::heldWentBack, "Evince"},
            {"wikipedia.org", Outcome::handoffFailed, "Thunderbird"},
        };
        // Read once, so that the entries are spaced exactly; the count is treated as seconds when
        // the dates are built from it.
        const double now = Activity::systemNow().time_since_epoch().count();
        int index = 0;
        // Three rounds over seven rows give 21 entries, so each domain and outcome appears three
        // times, each time under a new id.
        for (int round = 0; round < 3; ++round) {
            for (const Row& row : rows) {
                Activity::Entry entry;
                entry.id = QUuid::createUuid();
                // Entries are recorded oldest first, 20,000 seconds apart: index 0 lies 600,000
                // seconds back (just under seven days) and index 20 lies 200,000 seconds back (a
                // little over two days). None is in the future, and all fall well inside the 30
                // days of retention set below.
                entry.date = Activity::Date(std::chrono::duration<double>(now - (30 - index) * 20000.0));
                entry.urlString = std::string("https://") + row.domain + "/account/verify?session=8f2c";
                entry.registrableDomain = row.domain;
                entry.outcome = row.outcome;
                entry.sourceApp = row.source;
                if (row.outcome == Outcome::cloudChecked)
                    entry.cloudCheckSummary = "Cloud Check: this domain was registered 10,243 days ago.";
                activity().record(entry);
                ++index;
            }
        }
        // Three of these domains also occur in the history and the others do not; a punycode name
        // and a very long one under a two-part suffix are among them.
        for (const char* domain : {"github.com", "wikipedia.org", "python.org", "kernel.org", "mozilla.org",
                                   "xn--mnchen-3ya.de", "a-very-long-registrable-domain-name.co.uk"})
            trust().add(domain);
        UserDefaults defaults(defaultsFile());
        defaults.setBool(UserDefaults::dashboardVisitedKey, true);
        defaults.sync();
    }

    std::filesystem::path defaultsFile() const { return folder() / "Glintwatch.conf"; }

    Updates& updates() override { return updates_; }
    bool loginItemEnabled() const override { return true; }
    CloudCheckPaneAvailability cloudCheckAvailability() const override { return CloudCheckPaneAvailability::available; }
    // The change works on a copy, so nobody sees a half-made change: the new settings take effect
    // at publish.
    void updateSettings(const std::function<void(Settings&)>& change) override {
        Settings copy = overlay().local();
        change(copy);
        overlay().publish(copy);
    }

    // The other browsers the settings find (none: a computer with Glintwatch's only).
    std::vector<Interception::Browser> browsers{{"chromium", "Chromium", "/usr/share/applications/chromium.desktop"},
                                                {"firefox", "Firefox", "/usr/share/applications/firefox.desktop"}};

    SettingsPane::Services settingsServices() const {
        SettingsPane::Services services;
        // Captures a copy of the list as it is now. A test that wants other browsers must change
        // the field before the settings pane is made.
        services.installedBrowsers = [found = browsers] { return found; };
        services.localizations = [] { return std::vector<std::string>{"en", "de", "fr"}; };
        services.inAppBrowsers = [] { return std::vector<InAppBrowserApp>{}; };
        // Answers at once, before the query returns, so a caller must be ready for its callback to
        // run inside the call.
        services.notificationServiceQuery = [](std::function<void(bool)> done) { done(true); };
        services.openNotificationSettings = [] { return true; };
        services.revealFile = [](const std::filesystem::path&) {};
        services.logFile = folder() / "Glintwatch.log";
        services.defaultsFile = defaultsFile();
        services.uninstall = [] {};
        services.shortVersion = "1.4.2";
        services.buildNumber = "812";
        return services;
    }

    // The main window with the real panes, not shown.
    std::unique_ptr<MainWindow> makeWindow() {
        return std::make_unique<MainWindow>(
            this,
            [this](MainSection section) -> QWidget* {
                // Called for one section at a time, and each call makes a new pane without a
                // parent. The settings services are built at that moment, not when the window is
                // made.
                switch (section) {
                case MainSection::activity: return new ActivityPane;
                case MainSection::trustedSites: return new TrustedSitesPane;
                case MainSection::cloudCheck: return new CloudCheckPane;
                case MainSection::settings: return new SettingsPane(settingsServices());
                default: return nullptr;
                }
            },
            defaultsFile());
    }

private:
    // Static because the constructor calls it for the base class's argument, before this object's
    // own members exist.
    static Settings settings() {
        Settings local;
        local.historyRetentionDays = 30;
        local.targetBrowserBundleID = "firefox";
        return local;
    }

    Updates updates_;
};

}  // namespace gw::test
