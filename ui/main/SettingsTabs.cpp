// The six tabs of the settings pane and the actions behind their controls.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/controller/SettingsChanges.h"
#include "app/windows/MainWindowHost.h"
#include "stores/Localization.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "stores/UserDefaults.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/FlowRowLayout.h"
#include "ui/kit/PaneLabels.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/TextLink.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowText.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/PaneUI.h"
#include "ui/main/SettingsCopy.h"
#include "ui/main/SettingsPane.h"

namespace gw {

namespace {

// Reads the bytes as UTF-8, so translated texts from TF() and app names keep their non-ASCII
// letters on the way into a widget.
QString qt(const std::string& value) {
    return QString::fromStdString(value);
}

// A row holding buttons side by side at its leading edge, under each other where the tab is too
// narrow for them side by side.
QWidget* buttonRow(const std::vector<QWidget*>& buttons) {
    auto* row = new QWidget;
    auto* layout = new FlowRowLayout(row, 8, 8);
    for (QWidget* button : buttons) layout->addWidget(button);
    // Buttons that wrap take more lines, so the row's height depends on its width. The policy
    // declares that to the layout around the row, which can then ask for a height that fits the
    // width it gives.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    return row;
}

// The accessible name is passed apart from the title because a short title says too little when
// read aloud: "Open Log" is announced as "Show the log file in the file manager". The caller still
// has to connect the click.
PillButton* quietPill(const QString& title, const QString& accessibleName) {
    auto* pill = new PillButton(title, PillButton::Style::quiet, 32);
    pill->setAccessibleName(accessibleName);
    return pill;
}

// A column (spacing 8) of views, each as wide as the column.
QWidget* column(const std::vector<QWidget*>& views) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // A Qt layout takes margins from the style unless told otherwise. Those would indent this
    // nested column against the plain rows of the same card.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* view : views) layout->addWidget(view);
    return holder;
}

}  // namespace

// MARK: General

QVBoxLayout* SettingsPane::buildGeneral() {
    // Each control is created before its row because ControlRow takes it in the constructor. It is
    // also kept in a member, since its action takes no argument and reads the new state back from
    // the control. No stored setting is read in this builder, so the switch and the pop-ups do not
    // show one yet when it returns.
    loginToggle_ = makeToggle(&SettingsPane::loginToggled);
    rows_.login = new ControlRow(qt(TF("Open %@ at login", "Glintwatch")),
                                 qt(TF("Starts %@ when you log in, so it is ready for your first click.", "Glintwatch")),
                                 loginToggle_);
    // No entries are added here, and the same goes for the language pop-up below. Whatever fills
    // this one must attach the browser's ID to each entry as its data, because browserChanged()
    // goes by the data and not by the title or position.
    browserPopup_ = makeDropdown(text("Choose the browser links are handed to"), &SettingsPane::browserChanged);
    rows_.browser = new ControlRow(text("Open links with"),
                                   text("The browser a link is handed to once it has been checked."), browserPopup_);
    appearancePopup_ = makeDropdown(text("Choose light or dark appearance"), &SettingsPane::appearanceChanged);
    // The order matters: appearanceChanged() uses the chosen position as an index into
    // appearanceValues(). Moving or inserting a title here without the same change there would
    // store the wrong appearance.
    appearancePopup_->popup()->addItems({text("System"), text("Light"), text("Dark")});
    rows_.appearance = new ControlRow(text("Appearance"), text("Light, dark, or whatever Linux is using."),
                                      appearancePopup_);
    languagePopup_ = makeDropdown(text("Choose the app\u2019s language"), &SettingsPane::languageChanged);
    rows_.language =
        new ControlRow(text("Language"), text("Takes effect after Glintwatch reopens."), languagePopup_);
    auto* whatSends = new TextLink(text("What Glintwatch sends"));
    connect(whatSends, &QAbstractButton::clicked, this, [this] { showConsentSheet(); });
    whatSendsButton_ = whatSends;
    CardSurface* card = groupCard(text("General"), QStringLiteral("gearshape"), nullptr,
                                  {rows_.login, rows_.browser, rows_.appearance, rows_.language, buttonRow({whatSends})});
    return tabStack({card});
}

// MARK: Checking

QVBoxLayout* SettingsPane::buildChecking() {
    // On means that checking is off. pauseToggled() passes the checked state straight on as the
    // paused value, without inverting it.
    pauseToggle_ = makeToggle(&SettingsPane::pauseToggled);
    rows_.pause = new ControlRow(text("Pause link checking"),
                                 text("While paused, links open directly in your browser without being looked at first."),
                                 pauseToggle_);
    shortenersToggle_ = makeToggle(&SettingsPane::shortenersToggled);
    rows_.shorteners = new ControlRow(
        text("Hold shortened links for review"),
        text("A shortened link hides where it goes, and opening one tells the shortener you clicked. Turn this off "
             "only if you accept that; shortened links then open quietly."),
        shortenersToggle_);
    sourceAppToggle_ = makeToggle(&SettingsPane::sourceAppToggled);
    rows_.source = new ControlRow(text("Show which app a link came from in Activity"),
                                  text("Turning this off also erases the app names Activity already stored."),
                                  sourceAppToggle_);
    retentionPopup_ = makeDropdown(text("How many days of link history to keep"), &SettingsPane::retentionChanged);
    // The titles come from PaneUI, which also handles the choice in chooseRetention(), so the list
    // and its meaning are kept in one place. Don't add or reorder entries here.
    retentionPopup_->popup()->addItems(PaneUI::retentionTitles());
    rows_.retention = new ControlRow(
        text("Keep history"), text("How long Activity keeps this computer\u2019s link history. Off keeps none."),
        retentionPopup_);
    CardSurface* checking = groupCard(text("Checking"), QStringLiteral("link"), nullptr,
                                      {rows_.pause, rows_.shorteners, rows_.source, rows_.retention});
    return tabStack({checking, buildInAppBrowserCard()});
}

// Builds a card that only informs: it has no control and changes no setting. The app list is read
// once, while the card is built, so an app installed later shows up only when the card is built
// again.
QWidget* SettingsPane::buildInAppBrowserCard() {
    std::vector<QWidget*> rows;
    rows.push_back(settingsLabel(
        text("Most apps hand the links you click straight to your browser, where Glintwatch checks them \u2014 Slack, "
             "Discord, Telegram, Zoom and Notion all do. A few can open links in their own built-in browser instead, "
             "which skips Glintwatch."),
        11.5, Theme::inkSoft));
    // The lookup is optional. Without it the list is empty, which leads to the same closing line
    // as a lookup that found no app.
    const std::vector<InAppBrowserApp> apps = services_.inAppBrowsers ? services_.inAppBrowsers() : std::vector<InAppBrowserApp>{};
    for (const InAppBrowserApp& app : apps) {
        // An app that takes links by default gets the definite wording, one that does so only when
        // set up that way gets "can open". The headline and the app's own fix text share one
        // column, so the card counts them as one row and draws no hairline between them.
        const std::string headline = app.interceptsByDefault ? TF("%@ opens links in its own browser.", app.name)
                                                             : TF("%@ can open links in its own viewer.", app.name);
        rows.push_back(column({settingsLabel(qt(headline), 13, Theme::ink, QFont::DemiBold),
                               settingsLabel(qt(app.fix), 11.5, Theme::inkSoft)}));
    }
    if (apps.empty())
        rows.push_back(settingsLabel(text("None of the apps we know that do this are installed on this computer."), 11.5,
                                     Theme::inkMute));
    return groupCard(text("Links opened inside other apps"), std::nullopt, nullptr, rows);
}

// MARK: Cloud Check

QVBoxLayout* SettingsPane::buildCloudCheck() {
    // The switch covers the suggestion only. suggestToggled() hands its state to the host as one
    // setting and starts no lookup.
    suggestToggle_ = makeToggle(&SettingsPane::suggestToggled);
    rows_.suggest = new ControlRow(text("Suggest Cloud Check for shortened links and unknown domains"),
                                   text("Suggest only \u2014 Glintwatch never sends a full link."), suggestToggle_);
    AttributedLabel* caption = settingsLabel(
        text("Cloud Check looks up how old a domain is. Only the public registrable domain reaches it; the full link "
             "always stays on this computer."),
        13, Theme::inkSoft);
    return tabStack({groupCard(text("Cloud Check"), QStringLiteral("cloud"), nullptr, {caption, rows_.suggest})});
}

// MARK: Notifications

QVBoxLayout* SettingsPane::buildNotifications() {
    CardSurface* always = groupCard(
        text("Always"), std::nullopt, nullptr,
        {settingsLabel(text("If another browser takes over and links stop reaching Glintwatch, it tells you once. "
                            "This cannot be switched off here because an interception gap should never be silent. "
                            "Your desktop\u2019s notification settings still apply."),
                       13, Theme::inkSoft)});
    // Starts empty and hidden. A hidden widget takes neither height nor spacing in a box layout,
    // so no gap is left above the switch until there is a text to show.
    notifyDeniedCaption_ = settingsLabel(QString(), 11.5, Theme::inkSoft);
    notifyDeniedCaption_->hide();
    notifyCloudToggle_ = makeToggle(&SettingsPane::notifyCloudToggled);
    rows_.notifyCloud = new ControlRow(text("Tell me when a Cloud Check finishes"),
                                       text("When a Cloud Check you started finishes while you\u2019re elsewhere."),
                                       notifyCloudToggle_);
    // The caption and the switch go in as one column, not as two rows. As two rows they would be
    // parted by a hairline, although the caption explains the switch under it.
    CardSurface* cloud = groupCard(std::nullopt, std::nullopt, nullptr, {column({notifyDeniedCaption_, rows_.notifyCloud})});
    std::vector<QWidget*> styleViews = {
        settingsLabel(text("Notification style, sounds and Do Not Disturb are set in your desktop\u2019s settings."), 11,
                      Theme::inkMute)};
    // The button exists only when there is a callback to open the desktop's settings. Otherwise
    // this builder assigns nothing to notificationSettingsButton_, so code that uses the member
    // must allow for its absence.
    if (services_.openNotificationSettings) {
        notificationSettingsButton_ =
            quietPill(text("Open Desktop Settings\u2026"), text("Open the notification settings of your desktop"));
        connect(notificationSettingsButton_, &QAbstractButton::clicked, this, [this] { openNotificationSettings(); });
        styleViews.push_back(buttonRow({notificationSettingsButton_}));
    }
    CardSurface* quiet = groupCard(
        std::nullopt, std::nullopt, nullptr,
        {settingsLabel(text("Links that open quietly never notify \u2014 that would be nearly every click. The panel "
                            "always shows the latest."),
                       13, Theme::inkSoft),
         column(styleViews)});
    return tabStack({always, cloud, quiet});
}

// MARK: Updates

QVBoxLayout* SettingsPane::buildUpdates() {
    // This button becomes the card's accessory in the header, not one of its rows. The header
    // depends on the card having a title, so dropping the title would take away the button's
    // place.
    auto* check = new PillButton(text("Check for Updates"), PillButton::Style::primary, 32);
    check->setAccessibleName(text("Check for a new version of Glintwatch now"));
    connect(check, &QAbstractButton::clicked, this, [this] { checkForUpdates(); });
    std::vector<QWidget*> rows;
    // The row is added only if both the version and the build number are known and not empty:
    // "1.2" and "34" give "Version 1.2 (34)", while "1.2" alone gives no row. In that case
    // updatesVersionLabel_ is not assigned here.
    if (const std::optional<QString> version = SettingsCopy::versionLine(services_.shortVersion, services_.buildNumber)) {
        updatesVersionLabel_ = lineLabel(*version, 13, Theme::inkSoft);
        rows.push_back(new ControlRow(text("Installed version"), std::nullopt, updatesVersionLabel_));
    }
    autoUpdateToggle_ = makeToggle(&SettingsPane::autoUpdateToggled);
    rows_.autoUpdate = new ControlRow(text("Check for updates automatically"),
                                      text("A quiet check in the background. Glintwatch tells you when a new version "
                                           "is out; nothing is downloaded or installed."),
                                      autoUpdateToggle_);
    rows.push_back(rows_.autoUpdate);
    // No date is known while building, so the label begins with the "Never checked yet" text. It
    // is kept in a member so that a real date can replace it later.
    updatesLastCheckLabel_ = lineLabel(SettingsCopy::lastCheckedLine(std::nullopt), 13, Theme::inkSoft);
    rows.push_back(new ControlRow(text("Last checked"), std::nullopt, updatesLastCheckLabel_));
    rows.push_back(settingsLabel(text("This button checks right now, whether or not automatic checks are on."), 11,
                                 Theme::inkMute));
    return tabStack({groupCard(text("Updates"), QStringLiteral("arrow.triangle.2.circlepath"), check, rows)});
}

// MARK: Advanced

QVBoxLayout* SettingsPane::buildAdvanced() {
    logLevelPopup_ = makeDropdown(text("How much detail the log records"), &SettingsPane::logLevelChanged);
    // The position is the stored meaning: logLevelChanged() treats index 1 as detailed and every
    // other index as normal.
    logLevelPopup_->popup()->addItems({text("Normal"), text("Detailed")});
    rows_.logLevel = new ControlRow(text("Log detail"),
                                    text("The log never contains a checked link or its domain, at either level."),
                                    logLevelPopup_);
    PillButton* openLogButton = quietPill(text("Open Log"), text("Show the log file in the file manager"));
    connect(openLogButton, &QAbstractButton::clicked, this, [this] { openLog(); });
    PillButton* reset = quietPill(text("Reset Settings\u2026"), text("Put every setting back to its default"));
    connect(reset, &QAbstractButton::clicked, this, [this] { resetSettings(); });
    PillButton* remove = quietPill(qt(TF("Uninstall %@\u2026", "Glintwatch")),
                                   qt(TF("Uninstall %@ from this computer", "Glintwatch")));
    connect(remove, &QAbstractButton::clicked, this, [this] { uninstall(); });
    // Opening the log has a button row of its own, so a hairline parts it from the two buttons
    // with lasting effects. Those two share a row and go under each other when the tab is narrow.
    return tabStack({groupCard(text("Advanced"), QStringLiteral("chevron.left.forwardslash.chevron.right"), nullptr,
                               {rows_.logLevel, buttonRow({openLogButton}), buttonRow({reset, remove})})});
}

// MARK: Actions

void SettingsPane::loginToggled() {
    // The host is asked first and the pane refreshed after it, so the refresh comes after the
    // attempt and not before. It also runs without a host, when the click has changed nothing.
    if (host_ != nullptr) host_->setLoginItemEnabled(loginToggle_->isChecked());
    refresh();
}

void SettingsPane::browserChanged() {
    const QVariant data = browserPopup_->popup()->currentData();
    // An entry without a browser ID, such as "Choose…" or the placeholder, is no choice of a
    // browser. Returning here keeps an empty ID from being stored as the target.
    if (!data.isValid() || data.toString().isEmpty()) return;
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::targetBrowser(data.toString().toStdString()));
    refresh();
}

void SettingsPane::appearanceChanged() {
    // A pop-up without a selection reports -1, which is raised to 0 and so counts as the first
    // entry. The upper bound is checked separately below: with three values, index 2 is the last
    // one stored and index 3 would be ignored.
    const int index = std::max(0, appearancePopup_->popup()->currentIndex());
    const auto& values = appearanceValues();
    if (host_ != nullptr && std::size_t(index) < values.size())
        host_->updateSettings(SettingsChanges::appearance(values[std::size_t(index)]));
}

void SettingsPane::languageChanged() {
    const int index = std::max(0, languagePopup_->popup()->currentIndex());
    std::optional<std::string> language;
    // Entry 0 stands for no override, so the codes begin one place later: index 2 picks
    // languageCodes_[1]. Index 0, no selection (-1 raised to 0) and an index past the list all
    // leave the language empty, which removes the override.
    if (index >= 1 && std::size_t(index - 1) < languageCodes_.size()) language = languageCodes_[std::size_t(index - 1)];
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::languageOverride(language));
}

// Sends just the one changed setting, as the other simple switches do. Without a host nothing is
// stored, and no refresh follows, so the switch stays as clicked.
void SettingsPane::pauseToggled() {
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::paused(pauseToggle_->isChecked()));
}

void SettingsPane::shortenersToggled() {
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::holdShorteners(shortenersToggle_->isChecked()));
}

// Only the new value is passed on; this method erases no stored app names itself.
void SettingsPane::sourceAppToggled() {
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::showSourceApp(sourceAppToggle_->isChecked()));
}

void SettingsPane::retentionChanged() {
    // The same rule as Activity's pop-up: a shorter retention that would remove entries asks first.
    const Activity::Date now = std::chrono::time_point_cast<Activity::Date::duration>(std::chrono::system_clock::now());
    // The window is passed only while the pane is visible, so a hidden pane offers no window for
    // the question to attach to. The time is converted to Activity's own resolution first, because
    // a conversion to a coarser clock unit is not done implicitly.
    PaneUI::chooseRetention(retentionPopup_, host_, isVisible() ? window() : nullptr, now, {});
}

void SettingsPane::suggestToggled() {
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::suggestCloudCheck(suggestToggle_->isChecked()));
}

void SettingsPane::notifyCloudToggled() {
    if (host_ != nullptr) host_->updateSettings(SettingsChanges::notifyCloudCheckDone(notifyCloudToggle_->isChecked()));
}

void SettingsPane::openNotificationSettings() {
    if (services_.openNotificationSettings) services_.openNotificationSettings();
}

void SettingsPane::checkForUpdates() {
    if (host_ != nullptr) host_->checkForUpdates();
}

// Goes through the host's own update call and not through SettingsChanges. Like the login switch,
// it refreshes the pane afterwards.
void SettingsPane::autoUpdateToggled() {
    if (host_ != nullptr) host_->setUpdatesAutomaticallyCheck(autoUpdateToggle_->isChecked());
    refresh();
}

void SettingsPane::logLevelChanged() {
    // Log detail is kept in the defaults file and not in the host's settings, so this works
    // without a host. No selection (-1) is stored as normal. sync() comes last, after the new
    // value is set.
    UserDefaults defaults(services_.defaultsFile);
    defaults.setBool(UserDefaults::detailedLogKey, logLevelPopup_->popup()->currentIndex() == 1);
    defaults.sync();
}

void SettingsPane::openLog() {
    if (services_.revealFile) services_.revealFile(services_.logFile);
}

void SettingsPane::uninstall() {
    // Needs both an attached host and the uninstall callback; if either is absent, the click does
    // nothing.
    if (host_ != nullptr && services_.uninstall) services_.uninstall();
}

void SettingsPane::resetSettings() {
    const QString message = qt(TF("Reset %@\u2019s settings?", "Glintwatch"));
    const QString informative =
        text("Every setting goes back to its default, including the browser links are handed to. Your trusted sites, "
             "your link history and how long it is kept, and Open at Login are left as they are.");
    // window() returns the widget itself when it has no window around it. The pane then passes no
    // parent, so the question is not attached to the pane.
    QWidget* parentWindow = window() != this ? window() : nullptr;
    // The answer can arrive after the pane has been destroyed. The callback therefore holds a
    // QPointer, which turns null by itself, and not a plain pointer to the pane.
    QPointer<SettingsPane> weak(this);
    confirmDestructive(message, informative, text("Reset Settings"), text("Cancel"), parentWindow, [weak](bool confirmed) {
        if (!confirmed || !weak) return;
        // Two stores have to be reset: the host's settings, and the log detail in the defaults
        // file, which the host's reset would not reach from here. The key is removed and not set
        // to false, so no stored choice remains. The refresh comes last, when both are done.
        if (weak->host_ != nullptr) weak->host_->updateSettings(SettingsChanges::reset());
        UserDefaults defaults(weak->services_.defaultsFile);
        defaults.remove(UserDefaults::detailedLogKey);
        defaults.sync();
        weak->refresh();
    });
}

}  // namespace gw
