/*
 * Builds the settings tabs and keeps their controls in step with the effective settings. Data
 * flows one way in refresh(): it reads the host's settings and writes them into the controls while
 * refreshing_ is set, so that the switches don't take those writes for user choices. The
 * navigation rows, tab IDs and stacked pages are parallel lists that share one index, filled
 * together by addTab(). Whether a notification service is present comes separately, through a
 * callback that can outlive the pane and therefore holds a weak pointer.
 */
#include "ui/main/SettingsPane.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTimer>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "BuildConfig.h"
#include "app/controller/SettingsChanges.h"
#include "app/windows/MainWindowHost.h"
#include "platform/AppPaths.h"
#include "platform/DesktopSettings.h"
#include "platform/FileManager.h"
#include "platform/Notifications.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"
#include "ui/kit/AccessibleRole.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OverlayScroller.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/PaneUI.h"
#include "ui/main/SettingsCopy.h"
#include "ui/main/SettingsLanguages.h"
#include "ui/setup/Uninstaller.h"

namespace gw {

namespace {

// The file manager shows the file; the folder opens when no file manager answers.
void revealInFileManager(const std::filesystem::path& file) {
    // The fallback holds its own copy of the folder, so it doesn't depend on `file` still existing
    // when it runs.
    const QString folder = QString::fromStdString(file.parent_path().string());
    FileManager::showItem(file, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

}  // namespace

// Gathers the real system calls behind replaceable functions. The pane tests several of them
// before use, so one left unset, such as the notification settings on a desktop that can't open
// them, means the feature is absent.
SettingsPane::Services SettingsPane::Services::live() {
    Services services;
    services.installedBrowsers = [] { return Interception::installedBrowsers(); };
    services.linkBrowser = [] { return Interception::fallbackBrowser(); };
    services.localizations = [] { return SettingsLanguages::installed(L10n::translationsFolder()); };
    services.inAppBrowsers = [] { return InAppBrowsers::detected(); };
    services.notificationServiceQuery = Notifications::queryServiceAvailable;
    if (DesktopSettings::canOpenNotifications())
        services.openNotificationSettings = [] { return DesktopSettings::openNotifications(); };
    services.revealFile = revealInFileManager;
    services.logFile = AppPaths::applicationSupport() / "Glintwatch.log";
    services.defaultsFile = UserDefaults::standardFile();
    services.uninstall = [] { Uninstaller::run(); };
    // An empty build string is skipped rather than stored as a version.
    if (build::version[0] != '\0') services.shortVersion = build::version;
    if (build::buildNumber[0] != '\0') services.buildNumber = build::buildNumber;
    return services;
}

SettingsPane::SettingsPane(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    // Building comes first because the query's answer writes to the caption and row created there,
    // even if it arrives before the call returns.
    build();
    refreshNotificationAuthorization();
}

SettingsPane::~SettingsPane() = default;

const std::vector<std::string>& SettingsPane::appearanceValues() {
    // The order is that of the pop-up's entries: refresh() uses a value's position as the index to
    // show, so "dark" selects entry 2. Reordering one without the other would show the wrong
    // appearance.
    static const std::vector<std::string> values = {"system", "light", "dark"};
    return values;
}

bool SettingsPane::event(QEvent* event) {
    // Coming back to the application: the notification service may have appeared or gone.
    if (event->type() == QEvent::WindowActivate) refreshNotificationAuthorization();
    return QWidget::event(event);
}

// MARK: Building

void SettingsPane::build() {
    auto* outer = new QVBoxLayout(this);
    // The trailing and bottom margins are only 7 because each tab's scrolled document adds 17 of
    // its own: 24 in all, the same as at the leading and top edges.
    outer->setContentsMargins(24, 24, 7, 7);
    outer->setSpacing(0);
    AttributedLabel* title = PaneHeader::title(text("Settings"), false);
    outer->addWidget(title);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* navigationView = new QWidget;
    navigationView->setFixedWidth(164);
    navigationView->setAccessibleName(text("Settings"));
    AccessibleRole::set(navigationView, QAccessible::Grouping);
    auto* navigation = new QVBoxLayout(navigationView);
    // The rows start 16 below the title, level with the first card (17 inside the tab's scroll).
    navigation->setContentsMargins(0, 16, 0, 0);
    navigation->setSpacing(6);
    body->addWidget(navigationView, 0, Qt::AlignTop);
    body->addSpacing(6);
    tabs_ = new QStackedWidget;
    body->addWidget(tabs_, 1);
    outer->addLayout(body, 1);

    addTab(text("General"), QStringLiteral("general"), QStringLiteral("gearshape"), buildGeneral(), navigation);
    addTab(text("Checking"), QStringLiteral("checking"), QStringLiteral("link"), buildChecking(), navigation);
    addTab(text("Cloud Check"), QStringLiteral("cloudcheck"), QStringLiteral("cloud"), buildCloudCheck(), navigation);
    addTab(text("Notifications"), QStringLiteral("notifications"), QStringLiteral("bell"), buildNotifications(),
           navigation);
    addTab(text("Updates"), QStringLiteral("updates"), QStringLiteral("arrow.triangle.2.circlepath"), buildUpdates(),
           navigation);
    addTab(text("Advanced"), QStringLiteral("advanced"), QStringLiteral("chevron.left.forwardslash.chevron.right"),
           buildAdvanced(), navigation);
    navigation->addStretch(1);
    // Connected after the tabs are added, since a stacked widget makes its first page current at
    // once and would report it while the column is half built. For the same reason
    // setCurrentIndex(0) changes nothing and emits no signal, so the first selection has to be
    // drawn by the direct call after it.
    connect(tabs_, &QStackedWidget::currentChanged, this, [this](int) { updateNavSelection(); });
    tabs_->setCurrentIndex(0);
    updateNavSelection();
}

void SettingsPane::addTab(const QString& title, const QString& identifier, const QString& symbol,
                          QVBoxLayout* content, QVBoxLayout* navigation) {
    auto* row = new SettingsNavRow(identifier, title, symbol);
    // The callbacks hold the pane weakly and do nothing once it is gone.
    QPointer<SettingsPane> weak(this);
    row->onClick = [weak](const QString& tabID) {
        if (weak) weak->selectTab(tabID);
    };
    row->onMove = [weak](const QString& tabID, int step) {
        if (weak) weak->moveNavSelection(tabID, step);
    };
    // Row, ID and page are appended in the same call, which keeps their positions equal.
    // selectTab() and moveNavSelection() turn a position in one list into an index in another, so
    // a tab must never be added to just one of them.
    navRows_.push_back(row);
    navigation->addWidget(row);
    tabIDs_.push_back(identifier);
    tabs_->addWidget(scrollingContent(content, title));
}

QWidget* SettingsPane::scrollingContent(QVBoxLayout* content, const QString& label) {
    auto* container = new QWidget;
    auto* pinned = new QVBoxLayout(container);
    pinned->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: Tab goes to the tab's controls, and scrolls to the one it reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The document follows the viewport's width, so the cards narrow with the window; with the
    // horizontal bar off, anything wider than the viewport would be cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAccessibleName(label);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    auto* documentLayout = new QVBoxLayout(document);
    documentLayout->setContentsMargins(17, 17, 17, 17);
    documentLayout->setSpacing(0);
    documentLayout->addLayout(content);
    // The stretch takes the spare height of a tall window, so the cards stay at the top instead of
    // spreading out.
    documentLayout->addStretch(1);
    OverlayScroller::apply(scroll);
    scroll->setWidget(document);
    document->setAutoFillBackground(false);  // setWidget turns it on
    pinned->addWidget(scroll);
    return container;
}

QVBoxLayout* SettingsPane::tabStack(const std::vector<QWidget*>& cards) {
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    for (QWidget* card : cards) stack->addWidget(card);
    return stack;
}

ToggleSwitch* SettingsPane::makeToggle(void (SettingsPane::*action)()) {
    auto* toggle = new ToggleSwitch;
    // The state, not the click: a switch flipped by keyboard, pointer or assistive technology
    // (whose toggle action changes the state without a click) applies the same way.
    connect(toggle, &QAbstractButton::toggled, this, [this, action] {
        // setChecked() in refresh() also emits toggled when the state changes. Without this test,
        // showing a stored value would run the action as if the user had flipped the switch.
        if (!refreshing_) (this->*action)();
    });
    return toggle;
}

CleanDropdown* SettingsPane::makeDropdown(const QString& description, void (SettingsPane::*action)()) {
    auto* dropdown = new CleanDropdown;
    // What the list is for, read after its name (the row's title) and the item it shows.
    if (!description.isEmpty()) dropdown->popup()->setAccessibleDescription(description);
    // activated is emitted for a user's choice and not for setCurrentIndex(), so no refreshing_
    // test is needed here. It also comes when the user picks the entry already shown, so an action
    // has to cope with an unchanged value.
    connect(dropdown->popup(), &QComboBox::activated, this, [this, action](int) { (this->*action)(); });
    return dropdown;
}

// MARK: Navigation

void SettingsPane::selectTab(const QString& identifier) {
    const auto found = std::find(tabIDs_.begin(), tabIDs_.end(), identifier);
    // An unknown identifier leaves the current tab as it is.
    if (found == tabIDs_.end()) return;
    tabs_->setCurrentIndex(int(found - tabIDs_.begin()));
    // Choosing the current tab again emits no currentChanged, so the rows are brought in line here
    // as well; after a real change this second pass finds nothing left to restyle.
    updateNavSelection();
}

QString SettingsPane::selectedTab() const {
    const int index = tabs_->currentIndex();
    // An empty stack reports -1; the empty string returned then matches no row.
    if (index < 0 || index >= int(tabIDs_.size())) return {};
    return tabIDs_[std::size_t(index)];
}

void SettingsPane::updateNavSelection() {
    const QString selected = selectedTab();
    for (SettingsNavRow* row : navRows_) {
        const bool isSelected = !selected.isEmpty() && row->tabID() == selected;
        // The column is one stop for Tab, its selected row; the arrows move between the rows.
        row->setFocusPolicy(isSelected ? Qt::StrongFocus : Qt::ClickFocus);
        // The focus policy is set before this skip on purpose: on the first pass the unselected
        // rows already have the right flag and would otherwise never get theirs.
        if (row->isSelectedRow == isSelected) continue;
        row->isSelectedRow = isSelected;
        row->restyle();
    }
}

void SettingsPane::moveNavSelection(const QString& tabID, int step) {
    const int count = int(navRows_.size());
    if (count == 0) return;
    const auto found = std::find_if(navRows_.begin(), navRows_.end(),
                                    [&](SettingsNavRow* row) { return row->tabID() == tabID; });
    if (found == navRows_.end()) return;
    // Wraps at both ends, and the added count keeps C++'s negative remainder out of the index.
    // With six rows, a step of -1 from row 0 gives -1 % 6 = -1, then 5 % 6 = 5, the last row; a
    // step of 1 from row 5 gives 0.
    const int index = ((int(found - navRows_.begin()) + step) % count + count) % count;
    SettingsNavRow* row = navRows_[std::size_t(index)];
    selectTab(row->tabID());
    row->setFocus(Qt::OtherFocusReason);
    row->setKeyFocused(true);
}

// MARK: Refresh

void SettingsPane::refresh() {
    // Without a host there are no settings to read, and the controls stay as they were built.
    if (host_ == nullptr) return;
    // The previous value is kept and put back at the end, so a refresh nested in another doesn't
    // clear the flag while the outer one is still writing to switches.
    const bool wasRefreshing = std::exchange(refreshing_, true);
    const ManagedSettingsOverlay& overlay = host_->settingsOverlay();
    const Settings effective = overlay.effective();

    loginToggle_->setChecked(host_->loginItemEnabled());
    rows_.login->setTitle(QString::fromStdString(TF("Open %@ at login", "Glintwatch")));
    rebuildBrowserPopup(effective);
    const auto& appearances = appearanceValues();
    const auto appearance = std::find(appearances.begin(), appearances.end(), effective.appearance);
    // A stored appearance that isn't in the list shows the first entry, "system".
    appearancePopup_->popup()->setCurrentIndex(appearance == appearances.end() ? 0 : int(appearance - appearances.begin()));
    rebuildLanguagePopup(effective);
    pauseToggle_->setChecked(effective.paused);
    shortenersToggle_->setChecked(effective.holdShorteners);
    sourceAppToggle_->setChecked(effective.showSourceApp);
    retentionPopup_->popup()->setCurrentIndex(PaneUI::retentionIndex(effective.historyRetentionDays));
    suggestToggle_->setChecked(effective.suggestCloudCheck);
    notifyCloudToggle_->setChecked(effective.notifyCloudCheckDone);
    applyLocks();
    refreshUpdates();
    logLevelPopup_->popup()->setCurrentIndex(detailedLogging() ? 1 : 0);
    refreshing_ = wasRefreshing;
    refreshNotificationAuthorization();
}

void SettingsPane::applyLocks() {
    // Two kinds of policy lock a row. A yes-or-no rule locks it only while true; an optional value
    // locks it as soon as it is set, whatever it says, so a policy that turns the source
    // application off locks that row just like one that turns it on.
    const ManagedPolicy& policy = host_->settingsOverlay().policy();
    const QString managed = text("Managed by your organization.");
    const std::pair<ControlRow*, bool> locks[] = {
        {rows_.browser, policy.targetBrowserBundleID.has_value()},
        {rows_.pause, policy.requireChecking},
        {rows_.shorteners, policy.requireShortenerHolds},
        {rows_.source, policy.storeSourceApplication.has_value()},
        {rows_.retention, policy.historyRetentionDays.has_value()},
        {rows_.suggest, policy.disableCloudCheck},
    };
    for (const auto& [row, locked] : locks) {
        // The reason is also cleared for unlocked rows, so a control comes free on the next
        // refresh after its policy is lifted.
        row->disabledReason = locked ? managed : QString();
        row->applyEnablement();
    }
}

void SettingsPane::refreshUpdates() {
    UpdaterController* controller = host_->updates().controller();
    // refresh() calls this with refreshing_ set, which keeps the switch's action from running.
    // With no update controller the switch shows off, its row carries the reason why, and the date
    // line reads "Never checked yet".
    autoUpdateToggle_->setChecked(controller != nullptr && controller->automaticallyChecksForUpdates());
    rows_.autoUpdate->disabledReason =
        controller != nullptr ? QString() : QString::fromStdString(host_->updates().unavailableText());
    rows_.autoUpdate->applyEnablement();
    const QString line = SettingsCopy::lastCheckedLine(controller ? controller->lastUpdateCheckDate() : std::nullopt);
    AttributedText styled(line, Fonts::system(13), Theme::inkSoft);
    updatesLastCheckLabel_->setText(styled);
}

void SettingsPane::rebuildBrowserPopup(const Settings& settings) {
    const std::vector<Interception::Browser> browsers =
        host_ != nullptr && services_.installedBrowsers ? services_.installedBrowsers() : std::vector<Interception::Browser>{};
    // The link browser is asked for only while no browser has been chosen, as it matters just for
    // the automatic case.
    const std::optional<std::string> linkBrowser =
        !settings.targetBrowserBundleID && host_ != nullptr && services_.linkBrowser ? services_.linkBrowser()
                                                                                    : std::nullopt;
    std::vector<BrowserPopupRows::Item> items =
        BrowserPopupRows::items(browsers, settings.targetBrowserBundleID, linkBrowser);
    QComboBox* popup = browserPopup_->popup();
    // The list is refilled only when its entries or the stored choice differ from the last fill,
    // or when it is still empty; other refreshes just set the index.
    if (items != browserItems_ || settings.targetBrowserBundleID != browserSelection_ || popup->count() == 0) {
        browserItems_ = std::move(items);
        browserSelection_ = settings.targetBrowserBundleID;
        // Clearing and filling move the current index, and the blocker keeps the pop-up from
        // announcing those passing values.
        const QSignalBlocker blocker(popup);
        popup->clear();
        for (const BrowserPopupRows::Item& item : browserItems_) {
            // An entry without a browser ID carries an empty QVariant, so the search by ID below
            // can't land on it.
            popup->addItem(item.title, item.bundleID ? QVariant(QString::fromStdString(*item.bundleID)) : QVariant());
            if (!item.isEnabled) {
                if (auto* model = qobject_cast<QStandardItemModel*>(popup->model()))
                    model->item(popup->count() - 1)->setEnabled(false);
            }
        }
    }
    int selected = 0;
    if (const auto shown = BrowserPopupRows::shown(settings.targetBrowserBundleID, linkBrowser)) {
        // The match is by the ID stored with the entry, not by its title; when nothing matches,
        // the first entry is shown.
        const int found = popup->findData(QString::fromStdString(*shown));
        if (found >= 0) selected = found;
    }
    popup->setCurrentIndex(selected);
}

void SettingsPane::rebuildLanguagePopup(const Settings& settings) {
    std::vector<std::string> codes = services_.localizations ? services_.localizations() : std::vector<std::string>{};
    // The source of the codes is replaceable, so their shape is checked here too and not left to
    // it.
    codes.erase(std::remove_if(codes.begin(), codes.end(),
                               [](const std::string& code) { return !SettingsLanguages::isLanguageTag(code); }),
                codes.end());
    std::vector<std::pair<QString, std::string>> named;
    for (const std::string& code : codes) named.emplace_back(SettingsLanguages::displayName(code), code);
    // Sorted by the name shown, case ignored, so "français" isn't put after all the capitalised
    // names; equal names keep the order in which they came.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first.toCaseFolded(), b.first.toCaseFolded()) < 0;
    });
    // The codes are rewritten in the order of the sorted names, because an entry's position is the
    // only link between a name in the pop-up and its code.
    codes.clear();
    for (const auto& entry : named) codes.push_back(entry.second);
    QComboBox* popup = languagePopup_->popup();
    if (codes != languageCodes_ || settings.languageOverride != languageSelection_ || popup->count() == 0) {
        languageCodes_ = codes;
        languageSelection_ = settings.languageOverride;
        const QSignalBlocker blocker(popup);
        popup->clear();
        popup->addItem(text("System"));
        for (const auto& entry : named) popup->addItem(entry.first);
    }
    int selected = 0;
    if (settings.languageOverride) {
        const auto found = std::find(languageCodes_.begin(), languageCodes_.end(), *settings.languageOverride);
        // "System" holds entry 0, so every language sits one further down: the code at position 1
        // is entry 2. An override that isn't among the installed languages shows "System".
        if (found != languageCodes_.end()) selected = int(found - languageCodes_.begin()) + 1;
    }
    popup->setCurrentIndex(selected);
}

bool SettingsPane::detailedLogging() const {
    // Read from the defaults file on every call; the pane keeps no copy that could go stale.
    return UserDefaults(services_.defaultsFile).boolValue(UserDefaults::detailedLogKey);
}

// MARK: Notification service

void SettingsPane::refreshNotificationAuthorization() {
    // One query at a time: the constructor, window activation and refresh() all ask, and a request
    // made while one is pending is dropped, since the pending answer serves it too. The flag is
    // raised before the call so that a callback answering at once can lower it again.
    if (notificationQueryInFlight_ || !services_.notificationServiceQuery) return;
    notificationQueryInFlight_ = true;
    QPointer<SettingsPane> weak(this);
    services_.notificationServiceQuery([weak](bool present) {
        if (!weak) return;
        weak->notificationQueryInFlight_ = false;
        weak->applyNotificationAuthorization(present);
    });
}

void SettingsPane::applyNotificationAuthorization(bool servicePresent) {
    const std::optional<QString> caption = SettingsCopy::notificationDenialCaption(servicePresent);
    AttributedText styled(caption.value_or(QString()), Fonts::system(11.5), Theme::inkSoft);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    notifyDeniedCaption_->setText(styled);
    notifyDeniedCaption_->setVisible(caption.has_value());
    // The row is switched off without a disabledReason of its own; the caption, visible in the
    // same case, gives the explanation.
    rows_.notifyCloud->isControlEnabled = !caption.has_value();
    rows_.notifyCloud->applyEnablement();
}

// MARK: Consent sheet

void SettingsPane::showConsentSheet() {
    // The sheet needs a surrounding window to attach to, so a pane that is itself the top-level
    // window, or isn't on screen, shows none.
    if (window() == this || !isVisible()) return;
    // A sheet left from an earlier call is discarded, so at most one is held.
    if (consentSheet_) consentSheet_->deleteLater();
    QPointer<SettingsPane> weak(this);
    consentSheet_ = new ConsentSheetWindow(window(), [weak] {
        if (weak) weak->dismissConsentSheet();
    });
    consentSheet_->open();
}

void SettingsPane::dismissConsentSheet() {
    if (!consentSheet_) return;
    ConsentSheetWindow* sheet = consentSheet_;
    // The member is cleared before hiding, so a second dismissal set off along the way returns at
    // once. Deletion waits for the event loop because this can run inside the sheet's own
    // callback, whose object must survive until that returns.
    consentSheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

}  // namespace gw
