// The settings pane's scenes: General with a browser pinned by the organization or with no other
// browser installed, Advanced, and the list of requests Glintwatch sends as a sheet over the window.
// The real main window and pane run against a made-up host; browsers, languages and the
// notification service are fixed.
#include <QApplication>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"

namespace {

// A host whose one varying part is the organization's policy; the local settings are the same in
// every scene of this file.
class SettingsSceneHost final : public gw::shots::SceneHost {
public:
    explicit SettingsSceneHost(nlohmann::json policy) : SceneHost(options(std::move(policy))) {}

    bool loginItemEnabled() const override { return true; }

private:
    static Options options(nlohmann::json policy) {
        Options options;
        options.local.historyRetentionDays = 30;
        // Differs from the "chromium" that the General scene pins by policy, so the picture shows
        // whether the pinned browser or the local choice is displayed.
        options.local.targetBrowserBundleID = "firefox";
        options.policy = std::move(policy);
        return options;
    }
};

gw::SettingsPane::Services sceneServices(const std::filesystem::path& folder, bool notificationService,
                                         bool browsers) {
    gw::SettingsPane::Services services;
    services.installedBrowsers = [browsers] {
        // An empty list stands for a computer with no browser but Glintwatch; otherwise the two
        // entries include both the local and the pinned choice.
        if (!browsers) return std::vector<gw::Interception::Browser>{};
        return std::vector<gw::Interception::Browser>{{"chromium", "Chromium Web Browser", "/usr/share/applications/chromium.desktop"},
                                                      {"firefox", "Firefox", "/usr/share/applications/firefox.desktop"}};
    };
    services.localizations = [] { return std::vector<std::string>{"en", "de", "fr"}; };
    services.inAppBrowsers = [] { return std::vector<gw::InAppBrowserApp>{}; };
    // Calls back before returning, with the answer the scene chose, so the pane has it without any
    // further event turns.
    services.notificationServiceQuery = [notificationService](std::function<void(bool)> done) {
        done(notificationService);
    };
    services.openNotificationSettings = [] { return true; };
    services.revealFile = [](const std::filesystem::path&) {};
    services.logFile = folder / "Glintwatch.log";
    services.defaultsFile = folder / "defaults.conf";
    services.uninstall = [] {};
    services.shortVersion = "1.4.2";
    services.buildNumber = "812";
    return services;
}

// Opens Settings, selects a tab and, if asked, the sheet. `stage()` brings the pane into that
// state and `picture()` then paints the sheet over the window's picture, since the sheet is
// grabbed separately.
class SettingsStill final : public gw::shots::MainWindowStill {
public:
    SettingsStill(nlohmann::json policy, QString tab, bool sheet, bool notificationService, bool browsers)
        : MainWindowStill(std::make_unique<SettingsSceneHost>(std::move(policy))), tab_(std::move(tab)), sheet_(sheet) {
        const std::filesystem::path folder = host().folder();
        open(
            [folder, notificationService, browsers](gw::MainSection section) -> QWidget* {
                // Only Settings is built here; a request for any other section gets nullptr.
                if (section != gw::MainSection::settings) return nullptr;
                return new gw::SettingsPane(sceneServices(folder, notificationService, browsers));
            },
            gw::MainSection::settings, QSize(1000, 720));
        turnsAfterStage_ = 8;
    }

protected:
    void stage() override {
        auto* pane = settingsPane();
        if (pane != nullptr) pane->selectTab(tab_);
        // Comes after the tab is selected, so the sheet opens over the tab the scene names.
        if (pane != nullptr && sheet_) pane->showConsentSheet();
    }

    QPixmap picture() override {
        QPixmap picture = MainWindowStill::picture();
        auto* pane = settingsPane();
        // Without a sheet the base class's picture is returned unchanged, which is the case for
        // every scene but the one with the requests.
        if (pane != nullptr && pane->consentSheet() != nullptr) {
            // The sheet hangs from the top of the window, centred, over a dimmed window.
            const QPixmap sheet = pane->consentSheet()->grab();
            // Declared inside this block so that painting has ended before the picture is
            // returned; a pixmap should not be handed on while a painter is active on it.
            QPainter painter(&picture);
            // Black at 60 of 255, a dimming of roughly 24 percent. It has to come before the sheet
            // is drawn, or the sheet would be dimmed too.
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
            const double ratio = picture.devicePixelRatio();
            // The painter works in logical units while a pixmap's width is in device pixels, hence
            // the division. At a ratio of 2, a picture 2000 pixels wide counts as 1000 and a sheet
            // of 1200 as 600, so the sheet starts at (1000 − 600) / 2 = 200, and 40 from the top.
            const QSizeF logical(picture.width() / ratio, picture.height() / ratio);
            const QSizeF sheetSize(sheet.width() / sheet.devicePixelRatio(), sheet.height() / sheet.devicePixelRatio());
            painter.drawPixmap(QPointF((logical.width() - sheetSize.width()) / 2, 40), sheet);
            // The outline is drawn last and at the sheet's own position, so it stays visible along
            // the sheet's edge.
            painter.setPen(QColor(0, 0, 0, 70));
            painter.drawRect(QRectF(QPointF((logical.width() - sheetSize.width()) / 2, 40), sheetSize));
        }
        return picture;
    }

private:
    gw::SettingsPane* settingsPane() const {
        // Null when the pane has not been made yet or is of another type; both callers check for
        // it.
        return dynamic_cast<gw::SettingsPane*>(window().cachedPane(gw::MainSection::settings));
    }

    QString tab_;
    bool sheet_;
};

// The last two defaults describe the ordinary machine, with a notification service and two
// browsers, so a scene names them only to depart from that.
gw::shots::SceneBuild still(nlohmann::json policy, const QString& tab, bool sheet, bool notificationService = true,
                            bool browsers = true) {
    return gw::shots::stillScene<SettingsStill>(std::move(policy), tab, sheet, notificationService, browsers);
}

gw::shots::SceneBuild buildGeneral() {
    // The nested braces make a JSON object with a single key, which the host takes as its policy.
    return still({{"targetBrowserBundleID", "chromium"}}, QStringLiteral("general"), false);
}

gw::shots::SceneBuild buildGeneralWithoutBrowsers() {
    // `json::object()` is an empty policy that pins nothing; a default-constructed json would be
    // null instead of an object. The `true` is written out only to reach the browsers flag after
    // it.
    return still(nlohmann::json::object(), QStringLiteral("general"), false, true, false);
}

gw::shots::SceneBuild buildAdvanced() {
    return still(nlohmann::json::object(), QStringLiteral("advanced"), false);
}

gw::shots::SceneBuild buildChecking() {
    // The pinned 30 days equals the local value, so the number shown is the same either way and
    // only the pinning is new.
    return still({{"historyRetentionDays", 30}, {"holdShorteners", true}}, QStringLiteral("checking"), false);
}

gw::shots::SceneBuild buildNotifications() {
    // The final `false` makes the notification query answer that no service is running.
    return still(nlohmann::json::object(), QStringLiteral("notifications"), false, false);
}

gw::shots::SceneBuild buildUpdates() {
    return still(nlohmann::json::object(), QStringLiteral("updates"), false);
}

gw::shots::SceneBuild buildRequestsSheet() {
    return still(nlohmann::json::object(), QStringLiteral("general"), true);
}

}  // namespace

GW_SHOTS_SCENE("settings-general", "Settings on General with the browser pinned by the organization", buildGeneral);
GW_SHOTS_SCENE("settings-general-nobrowser", "Settings on General when no other browser is installed",
               buildGeneralWithoutBrowsers);
GW_SHOTS_SCENE("settings-checking", "Settings on Checking with retention and shortener holds pinned", buildChecking);
GW_SHOTS_SCENE("settings-notifications", "Settings on Notifications while no notification service runs",
               buildNotifications);
GW_SHOTS_SCENE("settings-updates", "Settings on Updates in a copy that cannot update itself", buildUpdates);
GW_SHOTS_SCENE("settings-advanced", "Settings on Advanced: log detail, Open Log, Reset, Uninstall", buildAdvanced);
GW_SHOTS_SCENE("settings-requests-sheet", "the list of requests Glintwatch sends over Settings", buildRequestsSheet);
