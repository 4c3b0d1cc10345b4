// The Settings section: a navigation column of six tabs (General, Checking, Cloud Check,
// Notifications, Updates, Advanced) beside the tab's scrolling column of cards. Every control shows
// the effective setting (the local settings under the managed policy); a row the organization
// pinned is disabled and says so. The pane owns no settings: every change goes through the host,
// which saves, republishes and refreshes the pane. Main thread only.
#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Interception.h"
#include "stores/InAppBrowsers.h"
#include "ui/main/BrowserPopupRows.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/ControlRow.h"
#include "ui/main/MainSectionPane.h"
#include "ui/main/PaneRequests.h"
#include "ui/main/SettingsCard.h"
#include "ui/main/SettingsNavRow.h"
#include "ui/main/ToggleSwitch.h"

class QBoxLayout;
class QVBoxLayout;

namespace gw {

class AttributedLabel;
class CleanDropdown;
class ConsentSheetWindow;
class PillButton;
struct NetworkDisclosureItem;
struct Settings;

class SettingsPane final : public QWidget, public MainSectionPane, public SettingsConsentTarget {
    Q_OBJECT
public:
    // What the pane reads from and does to the computer, replaceable by tests.
    struct Services {
        std::function<std::vector<Interception::Browser>()> installedBrowsers;
        // The browser links go to while none is chosen; absent = none known.
        std::function<std::optional<std::string>()> linkBrowser;
        // Language codes of the installed string tables.
        std::function<std::vector<std::string>()> localizations;
        std::function<std::vector<InAppBrowserApp>()> inAppBrowsers;
        // Asks, asynchronously, whether a notification service is present; answers on the main thread.
        std::function<void(std::function<void(bool present)>)> notificationServiceQuery;
        // Opens the desktop's notification settings; absent when the desktop has none we know.
        std::function<bool()> openNotificationSettings;
        // Shows a file in the file manager (or opens its folder).
        std::function<void(const std::filesystem::path&)> revealFile;
        std::filesystem::path logFile;
        // The user defaults file holding "glintwatch.log.detailed".
        std::filesystem::path defaultsFile;
        std::function<void()> uninstall;
        std::optional<std::string> shortVersion;
        std::optional<std::string> buildNumber;

        static Services live();
    };

    explicit SettingsPane(Services services = Services::live(), QWidget* parent = nullptr);
    ~SettingsPane() override;

    // MainSectionPane.
    MainWindowHost* host() const override { return host_; }
    void setHost(MainWindowHost* host) override { host_ = host; }
    void refresh() override;
    bool focusSearch() override { return false; }

    // SettingsConsentTarget.
    void selectTab(const QString& identifier) override;
    void showConsentSheet() override;
    void dismissConsentSheet();

    // Navigation.
    void updateNavSelection();
    void moveNavSelection(const QString& tabID, int step);
    QString selectedTab() const;

    // Notification service presence (one query at a time).
    void refreshNotificationAuthorization();
    void applyNotificationAuthorization(bool servicePresent);
    bool notificationQueryInFlight() const { return notificationQueryInFlight_; }

    // Actions.
    void loginToggled();
    void browserChanged();
    void appearanceChanged();
    void languageChanged();
    void pauseToggled();
    void shortenersToggled();
    void sourceAppToggled();
    void retentionChanged();
    void suggestToggled();
    void notifyCloudToggled();
    void openNotificationSettings();
    void checkForUpdates();
    void autoUpdateToggled();
    void logLevelChanged();
    void openLog();
    void resetSettings();
    void uninstall();

    // Views (tests and screenshots).
    const std::vector<SettingsNavRow*>& navRows() const { return navRows_; }
    struct Rows {
        ControlRow* login = nullptr;
        ControlRow* browser = nullptr;
        ControlRow* appearance = nullptr;
        ControlRow* language = nullptr;
        ControlRow* pause = nullptr;
        ControlRow* shorteners = nullptr;
        ControlRow* source = nullptr;
        ControlRow* retention = nullptr;
        ControlRow* suggest = nullptr;
        ControlRow* notifyCloud = nullptr;
        ControlRow* autoUpdate = nullptr;
        ControlRow* logLevel = nullptr;
    };
    const Rows& rows() const { return rows_; }
    CleanDropdown* browserPopup() const { return browserPopup_; }
    CleanDropdown* appearancePopup() const { return appearancePopup_; }
    CleanDropdown* languagePopup() const { return languagePopup_; }
    CleanDropdown* retentionPopup() const { return retentionPopup_; }
    CleanDropdown* logLevelPopup() const { return logLevelPopup_; }
    ToggleSwitch* loginToggle() const { return loginToggle_; }
    ToggleSwitch* pauseToggle() const { return pauseToggle_; }
    ToggleSwitch* shortenersToggle() const { return shortenersToggle_; }
    ToggleSwitch* sourceAppToggle() const { return sourceAppToggle_; }
    ToggleSwitch* suggestToggle() const { return suggestToggle_; }
    ToggleSwitch* notifyCloudToggle() const { return notifyCloudToggle_; }
    ToggleSwitch* autoUpdateToggle() const { return autoUpdateToggle_; }
    AttributedLabel* notifyDeniedCaption() const { return notifyDeniedCaption_; }
    AttributedLabel* updatesVersionLabel() const { return updatesVersionLabel_; }
    AttributedLabel* updatesLastCheckLabel() const { return updatesLastCheckLabel_; }
    PillButton* notificationSettingsButton() const { return notificationSettingsButton_; }
    QWidget* whatSendsButton() const { return whatSendsButton_; }
    ConsentSheetWindow* consentSheet() const { return consentSheet_; }
    const std::vector<std::string>& languageCodes() const { return languageCodes_; }

    // The fixed value lists of the drop-downs, by item position.
    static const std::vector<std::string>& appearanceValues();

    // A card of rows, as every tab builds them.
    static CardSurface* groupCard(const std::optional<QString>& title, const std::optional<QString>& symbol,
                                  QWidget* accessory, const std::vector<QWidget*>& rows) {
        return settingsCard(title, symbol, accessory, rows);
    }

protected:
    bool event(QEvent* event) override;

private:
    void build();
    void addTab(const QString& title, const QString& identifier, const QString& symbol, QVBoxLayout* content,
                QVBoxLayout* navigation);
    QWidget* scrollingContent(QVBoxLayout* content, const QString& label);
    static QVBoxLayout* tabStack(const std::vector<QWidget*>& cards);
    QVBoxLayout* buildGeneral();
    QVBoxLayout* buildChecking();
    QWidget* buildInAppBrowserCard();
    QVBoxLayout* buildCloudCheck();
    QVBoxLayout* buildNotifications();
    QVBoxLayout* buildUpdates();
    QVBoxLayout* buildAdvanced();
    void rebuildBrowserPopup(const Settings& settings);
    void rebuildLanguagePopup(const Settings& settings);
    void applyLocks();
    void refreshUpdates();
    bool detailedLogging() const;
    ToggleSwitch* makeToggle(void (SettingsPane::*action)());
    CleanDropdown* makeDropdown(const QString& description, void (SettingsPane::*action)());

    Services services_;
    MainWindowHost* host_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    std::vector<QString> tabIDs_;
    std::vector<SettingsNavRow*> navRows_;
    Rows rows_;
    ToggleSwitch* loginToggle_ = nullptr;
    CleanDropdown* browserPopup_ = nullptr;
    CleanDropdown* appearancePopup_ = nullptr;
    CleanDropdown* languagePopup_ = nullptr;
    std::vector<std::string> languageCodes_;
    std::vector<BrowserPopupRows::Item> browserItems_;
    std::optional<std::string> browserSelection_;
    std::optional<std::string> languageSelection_;
    ToggleSwitch* pauseToggle_ = nullptr;
    ToggleSwitch* shortenersToggle_ = nullptr;
    ToggleSwitch* sourceAppToggle_ = nullptr;
    CleanDropdown* retentionPopup_ = nullptr;
    ToggleSwitch* suggestToggle_ = nullptr;
    ToggleSwitch* notifyCloudToggle_ = nullptr;
    AttributedLabel* notifyDeniedCaption_ = nullptr;
    PillButton* notificationSettingsButton_ = nullptr;
    bool notificationQueryInFlight_ = false;
    // Set while refresh() puts the switches in step with the settings: those changes are not the
    // user's and must not be applied back.
    bool refreshing_ = false;
    ToggleSwitch* autoUpdateToggle_ = nullptr;
    AttributedLabel* updatesVersionLabel_ = nullptr;
    AttributedLabel* updatesLastCheckLabel_ = nullptr;
    CleanDropdown* logLevelPopup_ = nullptr;
    QWidget* whatSendsButton_ = nullptr;
    QPointer<ConsentSheetWindow> consentSheet_;
};

}  // namespace gw
