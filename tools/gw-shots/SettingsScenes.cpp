// The settings pane's scenes: General with a browser pinned by the organization, Advanced, and the
// list of requests Glintwatch sends as a sheet over the window. The real main window and pane run
// against a made-up host; browsers, languages and the notification service are fixed.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"

namespace {

class SettingsSceneHost final : public gw::MainWindowHost {
public:
    explicit SettingsSceneHost(nlohmann::json policy) : lists_(gw::ThreatLists::empty()) {
        gw::Settings local;
        local.historyRetentionDays = 30;
        local.targetBrowserBundleID = "firefox";
        overlay_ = std::make_unique<gw::ManagedSettingsOverlay>(
            std::make_shared<gw::FixedManagedPreferenceSource>(std::move(policy)), local);
        const std::filesystem::path root = folder();
        activity_ = std::make_unique<gw::Activity>(30, true, root / "activity.json", gw::PrivateFileIO::live());
        trust_ = std::make_unique<gw::TrustList>(gw::PublicSuffixList::fallback(), root / "trusted.json",
                                                 gw::PrivateFileIO::live(), true);
    }

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return true; }
    const gw::ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    gw::Activity& activity() override { return *activity_; }
    gw::TrustList& trust() override { return *trust_; }
    const gw::ThreatLists& threatLists() const override { return lists_; }
    gw::Updates& updates() override { return updates_; }
    void handleClickedURL(const gw::WebURL&, const std::optional<gw::LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(gw::AppStateFix) override {}
    void updateSettings(const std::function<void(gw::Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}
    bool loginItemEnabled() const override { return true; }

private:
    QTemporaryDir folder_;
    gw::ThreatLists lists_;
    std::unique_ptr<gw::ManagedSettingsOverlay> overlay_;
    std::unique_ptr<gw::Activity> activity_;
    std::unique_ptr<gw::TrustList> trust_;
    gw::Updates updates_;
};

gw::SettingsPane::Services sceneServices(const std::filesystem::path& folder, bool notificationService) {
    gw::SettingsPane::Services services;
    services.installedBrowsers = [] {
        return std::vector<gw::Interception::Browser>{{"chromium", "Chromium", "/usr/share/applications/chromium.desktop"},
                                                      {"firefox", "Firefox", "/usr/share/applications/firefox.desktop"}};
    };
    services.localizations = [] { return std::vector<std::string>{"en", "de", "fr"}; };
    services.inAppBrowsers = [] { return std::vector<gw::InAppBrowserApp>{}; };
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

class SettingsStill final : public QWidget {
public:
    SettingsStill(nlohmann::json policy, QString tab, bool sheet, bool notificationService)
        : host_(std::make_unique<SettingsSceneHost>(std::move(policy))), tab_(std::move(tab)), sheet_(sheet) {
        const std::filesystem::path folder = host_->folder();
        window_ = std::make_unique<gw::MainWindow>(
            host_.get(),
            [folder, notificationService](gw::MainSection section) -> QWidget* {
                if (section != gw::MainSection::settings) return nullptr;
                return new gw::SettingsPane(sceneServices(folder, notificationService));
            },
            folder / "defaults.conf");
        window_->select(gw::MainSection::settings);
        const QSize content(1000, 720);
        window_->window()->centralWidget()->setFixedSize(content);
        label_ = new QLabel(this);
        resize(content);
        label_->setGeometry(QRect(QPoint(0, 0), content));
    }

    void refresh() {
        window_->show();
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        window_->select(gw::MainSection::settings);
        auto* pane = dynamic_cast<gw::SettingsPane*>(window_->cachedPane(gw::MainSection::settings));
        if (pane != nullptr) pane->selectTab(tab_);
        if (pane != nullptr && sheet_) pane->showConsentSheet();
        for (int turn = 0; turn < 8; ++turn) QApplication::processEvents();
        QPixmap picture = window_->window()->centralWidget()->grab();
        if (pane != nullptr && pane->consentSheet() != nullptr) {
            // The sheet hangs from the top of the window, centred, over a dimmed window.
            const QPixmap sheet = pane->consentSheet()->grab();
            QPainter painter(&picture);
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
            const double ratio = picture.devicePixelRatio();
            const QSizeF logical(picture.width() / ratio, picture.height() / ratio);
            const QSizeF sheetSize(sheet.width() / sheet.devicePixelRatio(), sheet.height() / sheet.devicePixelRatio());
            painter.drawPixmap(QPointF((logical.width() - sheetSize.width()) / 2, 40), sheet);
            painter.setPen(QColor(0, 0, 0, 70));
            painter.drawRect(QRectF(QPointF((logical.width() - sheetSize.width()) / 2, 40), sheetSize));
        }
        label_->setPixmap(picture);
    }

private:
    std::unique_ptr<SettingsSceneHost> host_;
    std::unique_ptr<gw::MainWindow> window_;
    QLabel* label_;
    QString tab_;
    bool sheet_;
};

gw::shots::SceneBuild still(nlohmann::json policy, const QString& tab, bool sheet, bool notificationService = true) {
    auto view = std::make_unique<SettingsStill>(std::move(policy), tab, sheet, notificationService);
    SettingsStill* raw = view.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(view);
    build.afterShow = [raw] { raw->refresh(); };
    return build;
}

gw::shots::SceneBuild buildGeneral() {
    return still({{"targetBrowserBundleID", "chromium"}}, QStringLiteral("general"), false);
}

gw::shots::SceneBuild buildAdvanced() {
    return still(nlohmann::json::object(), QStringLiteral("advanced"), false);
}

gw::shots::SceneBuild buildChecking() {
    return still({{"historyRetentionDays", 30}, {"holdShorteners", true}}, QStringLiteral("checking"), false);
}

gw::shots::SceneBuild buildNotifications() {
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
GW_SHOTS_SCENE("settings-checking", "Settings on Checking with retention and shortener holds pinned", buildChecking);
GW_SHOTS_SCENE("settings-notifications", "Settings on Notifications while no notification service runs",
               buildNotifications);
GW_SHOTS_SCENE("settings-updates", "Settings on Updates in a copy that cannot update itself", buildUpdates);
GW_SHOTS_SCENE("settings-advanced", "Settings on Advanced: log detail, Open Log, Reset, Uninstall", buildAdvanced);
GW_SHOTS_SCENE("settings-requests-sheet", "the list of requests Glintwatch sends over Settings", buildRequestsSheet);
