// The settings pane with real widgets offscreen: the navigation column and its keys, every control
// showing the effective settings, the managed locks read from a real policy file, the browser and
// language drop-downs built from outside data, the notification-service query (one at a time), the
// update rows, the log detail preference, the reset's confirmation, and the requests sheet.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/windows/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/NetworkDisclosure.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "stores/UserDefaults.h"
#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Alerts.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/Theme.h"
#include "ui/main/AboutPane.h"
#include "ui/main/BrowserPopupRows.h"
#include "ui/main/ConsentSheet.h"
#include "ui/main/ControlRow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsCopy.h"
#include "ui/main/SettingsLanguages.h"
#include "ui/main/SettingsNavRow.h"
#include "ui/main/SettingsPane.h"
#include "ui/main/ToggleSwitch.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Runs the event queue several times because handling one event can post another, such as a layout
// request raised by a resize. Tests that open deeper chains of layouts can ask for more turns.
void settle(int turns = 5) {
    for (int i = 0; i < turns; ++i) {
        // No event loop runs beneath a test body, so processEvents alone can leave objects handed
        // to deleteLater alive. Sending the DeferredDelete events by type removes them before the
        // next check looks for them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// An updater whose switch and last check the test sets.
class FakeUpdater final : public UpdaterController {
public:
    bool sessionInProgress() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override { automatic = enabled; }
    void resetUpdateCycle() override {}
    void checkForUpdates() override {}
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override { return lastCheck; }
    // Tests read this directly to see whether a flip of the pane's switch came through the host to
    // the updater.
    bool automatic = true;
    std::optional<std::chrono::system_clock::time_point> lastCheck;
};

// A host on a real policy file in a temporary folder: its changes are applied to the local
// settings and republished (the policy file read again), as the controller does.
class SettingsHost final : public MainWindowHost {
public:
    // The updater is created through a factory handed to updates_, which returns null when
    // withUpdater is false, so one class stands for both a copy that can update itself and one
    // that cannot.
    explicit SettingsHost(bool withUpdater = false)
        : lists_(ThreatLists::empty()),
          updates_(
              [this, withUpdater]() -> std::unique_ptr<UpdaterController> {
                  if (!withUpdater) return nullptr;
                  auto updater = std::make_unique<FakeUpdater>();
                  // Ownership leaves with the returned pointer, so a plain pointer is kept first
                  // for the tests. It is valid only while the receiver keeps the updater alive.
                  updater_ = updater.get();
                  return updater;
              },
              [withUpdater] { return withUpdater; }) {
        // This has to be set before the stores below are built, because policyFile() and both JSON
        // paths are derived from it. No policy file exists yet, so the host starts without managed
        // values.
        folderPath_ = folder_.path().toStdString();
        // The id passed is that of the user running the test, who is also the owner of the file
        // that writePolicy creates.
        overlay_ = std::make_unique<ManagedSettingsOverlay>(std::make_shared<ManagedPolicyFile>(policyFile(), ::getuid()),
                                                            Settings{});
        activity_ = std::make_unique<Activity>(0, true, folderPath_ / "activity.json", PrivateFileIO::live());
        trust_ = std::make_unique<TrustList>(PublicSuffixList::fallback(), folderPath_ / "trusted.json",
                                             PrivateFileIO::live(), true);
        // Tests use updater() straight after construction, so the factory has to have run by the
        // time this constructor ends.
        updates_.start();
    }

    fs::path policyFile() const { return folderPath_ / "managed-policy.json"; }
    fs::path folder() const { return folderPath_; }
    // Replaces the policy and makes it take effect in the overlay. A pane already on screen is not
    // told, so callers follow this with refresh().
    void writePolicy(const std::string& json) {
        // The stream is a temporary that is closed at the end of this statement, so the whole text
        // is on disk before the mode is set and the file is read again. The fixed mode 0644 keeps
        // the result independent of the umask.
        std::ofstream(policyFile(), std::ios::binary | std::ios::trunc) << json;
        ::chmod(policyFile().c_str(), 0644);
        // Publishing the unchanged local settings is what causes the policy file to be read again;
        // the user's own values stay as they were.
        overlay_->publish(overlay_->local());
    }
    // Goes around updateSettings, so preparing a test neither raises the change counter nor writes
    // settingsFile.
    void setLocal(const Settings& local) { overlay_->publish(local); }
    FakeUpdater* updater() const { return updater_; }

    bool isDefaultBrowser() const override { return true; }
    const ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    Activity& activity() override { return *activity_; }
    TrustList& trust() override { return *trust_; }
    const ThreatLists& threatLists() const override { return lists_; }
    Updates& updates() override { return updates_; }
    void handleClickedURL(WebURL, const std::optional<LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(AppStateFix) override {}
    // Stands in for the controller: edit a copy, save it if a file is set, then publish it. A
    // refused save returns before both steps, so the overlay keeps its old values and a refreshed
    // pane shows them again.
    void updateSettings(const std::function<void(Settings&)>& change) override {
        // Counted before the refusal check, so the counter tells how often the pane asked for a
        // change, not how often one was stored.
        ++changes;
        // The copy is taken from the local settings, not the effective ones; otherwise values
        // pinned by the policy would be saved as if the user had chosen them.
        Settings copy = overlay_->local();
        change(copy);
        if (refuseSaves) return;
        if (settingsFile) copy.save(*settingsFile, PrivateFileIO::live());
        overlay_->publish(copy);
    }
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override { ++updateChecks; }
    bool loginItemEnabled() const override { return loginItem; }
    bool setLoginItemEnabled(bool enabled) override {
        loginItem = enabled;
        return true;
    }
    // The request is dropped without a sign to the caller when there is no updater or a removal is
    // under way. The pane therefore has to read the updater's state again instead of trusting its
    // switch.
    void setUpdatesAutomaticallyCheck(bool enabled) override {
        if (updater_ != nullptr && !duringRemoval) updater_->setAutomaticallyChecksForUpdates(enabled);
    }

    // Where changes are saved as the application saves them, when set.
    std::optional<fs::path> settingsFile;
    int changes = 0;
    int updateChecks = 0;
    bool loginItem = false;
    // When set, updateSettings behaves like a failed save: the request is counted, but nothing is
    // written or published.
    bool refuseSaves = false;
    bool duringRemoval = false;

private:
    // Declared first and so destroyed last: the directory is removed only after the stores that
    // were given paths inside it are gone.
    QTemporaryDir folder_;
    fs::path folderPath_;
    ThreatLists lists_;
    std::unique_ptr<ManagedSettingsOverlay> overlay_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
    // Not owned. It is declared before updates_ so that its null initializer has already run when
    // the factory given to updates_ can first assign it; declared after, the initializer could
    // wipe out the assigned pointer.
    FakeUpdater* updater_ = nullptr;
    Updates updates_;
};

// Builds a browser entry whose desktop file follows from the id: "firefox" gives
// /usr/share/applications/firefox.desktop. The path is only composed here, so the browser need not
// be installed on the test machine.
Interception::Browser browser(const std::string& id, const std::string& name) {
    return {id, name, fs::path("/usr/share/applications") / (id + ".desktop")};
}

// The pane gets its outside data through services that read this fixture's fields each time they
// are called. A test can thus change a field, call refresh() and look at the result. Google Test
// builds a new fixture for each test, so counters, lists and the temporary folder start fresh.
class SettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made, so this comes before
        // anything else.
        test::kitApp();
        // The log detail preference is written to this file in the temporary folder, which keeps
        // the tests away from the preferences of the user running them.
        defaults_ = fs::path(folder_.path().toStdString()) / "Glintwatch.conf";
    }

    // The callbacks capture the fixture, so a pane built from them must not outlive it. Values
    // such as the version and the file paths are copied in and can be altered on the returned
    // object before a pane is made.
    SettingsPane::Services services() {
        SettingsPane::Services services;
        services.installedBrowsers = [this] { return browsers; };
        services.linkBrowser = [this] { return linkBrowser; };
        services.localizations = [this] { return languages; };
        services.inAppBrowsers = [] { return std::vector<InAppBrowserApp>{}; };
        // The answer is held back rather than given at once. This lets a test look at the pane
        // while a query is still running and choose the moment and the result with answerQueries.
        services.notificationServiceQuery = [this](std::function<void(bool)> done) {
            ++queries;
            pendingQueries.push_back(std::move(done));
        };
        services.openNotificationSettings = [this] {
            ++notificationSettingsOpened;
            return true;
        };
        services.revealFile = [this](const fs::path& file) { revealed.push_back(file); };
        services.logFile = "/home/user/.local/share/Glintwatch/Glintwatch.log";
        services.defaultsFile = defaults_;
        services.uninstall = [this] { ++uninstalls; };
        services.shortVersion = "1.4.2";
        services.buildNumber = "812";
        return services;
    }

    // The pane gets a plain pointer to the host, so the host has to live longer; the tests declare
    // it before the pane for that reason. When this returns, one notification query has been
    // started and is still waiting for its answer.
    std::unique_ptr<SettingsPane> makePane(SettingsHost& host) {
        auto pane = std::make_unique<SettingsPane>(services());
        pane->setHost(&host);
        pane->resize(900, 700);
        pane->refresh();
        return pane;
    }

    // Answers the queries that are waiting at the moment of the call; false stands for no
    // notification service being present.
    void answerQueries(bool present) {
        // The list is moved out before the callbacks run, because a callback may lead to a new
        // query that is appended to pendingQueries. Looping over the member itself would then use
        // invalid iterators. Such a new query waits for the next call.
        auto pending = std::move(pendingQueries);
        pendingQueries.clear();
        for (auto& done : pending) done(present);
    }

    QTemporaryDir folder_;
    fs::path defaults_;
    std::vector<Interception::Browser> browsers = {browser("firefox", "Firefox"), browser("chromium", "Chromium")};
    // Where links go while no browser is chosen.
    std::optional<std::string> linkBrowser;
    std::vector<std::string> languages = {"en", "de", "fr"};
    // Counts queries started, answered or not, while pendingQueries holds only those still without
    // an answer.
    int queries = 0;
    std::vector<std::function<void(bool)>> pendingQueries;
    int notificationSettingsOpened = 0;
    std::vector<fs::path> revealed;
    int uninstalls = 0;
};

// Reads the titles in the order shown, so comparing the result checks sorting, duplicates and the
// "Choose…" entry in one step.
std::vector<QString> itemTitles(CleanDropdown* dropdown) {
    std::vector<QString> titles;
    for (int i = 0; i < dropdown->popup()->count(); ++i) titles.push_back(dropdown->popup()->itemText(i));
    return titles;
}

// Follows one pane through arrow keys, direct activation and an unknown tab name. After each step
// the selected tab and the row styles have to agree.
TEST_F(SettingsPaneTest, NavigationRowsSelectTabsAndArrowsWrap) {
    SettingsHost host;
    auto pane = makePane(host);
    ASSERT_EQ(pane->navRows().size(), 6u);
    std::vector<QString> ids;
    for (SettingsNavRow* row : pane->navRows()) ids.push_back(row->tabID());
    EXPECT_EQ(ids, (std::vector<QString>{"general", "checking", "cloudcheck", "notifications", "updates", "advanced"}));
    EXPECT_EQ(pane->selectedTab(), "general");
    EXPECT_FALSE(pane->focusSearch());

    // Focus only takes hold in a widget that is shown, so the pane is shown before a row is
    // focused.
    pane->show();
    settle();
    SettingsNavRow* general = pane->navRows().front();
    general->setFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(general, &up);
    // Up from the first row (index 0) wraps to the last (index 5). Focus moves along with the
    // selection, which is why the Down key is sent to the last row next.
    EXPECT_EQ(pane->selectedTab(), "advanced");
    EXPECT_TRUE(pane->navRows().back()->hasFocus());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(pane->navRows().back(), &down);
    EXPECT_EQ(pane->selectedTab(), "general");

    pane->navRows()[3]->activate();
    EXPECT_EQ(pane->selectedTab(), "notifications");
    int selected = 0;
    // Goes over all rows rather than just the new one, so a row that kept its selected look after
    // the change would be caught as well.
    for (SettingsNavRow* row : pane->navRows()) {
        if (row->isSelectedRow) {
            ++selected;
            EXPECT_EQ(row->tabID(), "notifications");
            EXPECT_TRUE(row->titleIsSemibold());
        } else {
            EXPECT_FALSE(row->titleIsSemibold());
        }
    }
    EXPECT_EQ(selected, 1);
    // An id that matches no tab is ignored: the earlier selection stays instead of falling back to
    // the first tab or leaving none selected.
    pane->selectTab("nonexistent");
    EXPECT_EQ(pane->selectedTab(), "notifications");
}

// A file that does not exist reads as an empty string. The comparison before and after therefore
// also notices a preferences file that was created in between.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wheel notches as the window system delivers them: to the window, at a point in it, which finds
// the widget under the pointer.
void turnWheel(QWidget* window, const QPoint& inWindow, int notches) {
    for (int i = 0; i < notches; ++i) {
        // An angle of 120 is one notch, in eighths of a degree, so 15 degrees; the negative sign
        // turns the wheel toward the user, which scrolls down.
        QWheelEvent wheel(QPointF(inWindow), QPointF(window->mapToGlobal(inWindow)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event goes to the native window, not to a chosen widget, so Qt's own delivery finds
        // the widget at the point and offers the event to its parents when it is ignored. The
        // window must have been shown, as windowHandle() is null before that.
        QApplication::sendEvent(window->windowHandle(), &wheel);
        QApplication::processEvents();
    }
}

// Scrolling the settings with the pointer over a dropdown scrolls the tab and changes nothing:
// no setting is changed or saved, the log detail stays as it was, and no dropdown takes focus.
// Once the dropdown has focus (a click, Tab), the wheel steps its value as usual.
TEST_F(SettingsPaneTest, WheelOverAnUnfocusedDropdownScrollsThePaneAndChangesNothing) {
    SettingsHost host;
    // With a file set, each accepted change would be written to disk, so comparing the file's
    // bytes also reveals a save that left the visible values alone.
    host.settingsFile = host.folder() / "settings.json";
    Settings local;
    local.targetBrowserBundleID = "firefox";
    ASSERT_TRUE(local.save(*host.settingsFile, PrivateFileIO::live()));
    host.setLocal(local);
    auto pane = makePane(host);
    // The low height makes the tabs overflow. In a tab that fits, the wheel would have nothing to
    // scroll and the checks below could not tell the cases apart.
    pane->resize(900, 250);
    pane->show();
    settle();
    const std::string savedBefore = fileBytes(*host.settingsFile);
    const std::string defaultsBefore = fileBytes(defaults_);
    // Takes the index of five dropdowns at once, so a wheel turn over one of them that altered
    // another is noticed too.
    const auto indices = [&] {
        std::vector<int> shown;
        for (CleanDropdown* dropdown : {pane->browserPopup(), pane->appearancePopup(), pane->languagePopup(),
                                        pane->retentionPopup(), pane->logLevelPopup()})
            shown.push_back(dropdown->popup()->currentIndex());
        return shown;
    };
    const std::vector<int> before = indices();

    for (auto [tab, dropdown] : {std::pair{QStringLiteral("general"), pane->browserPopup()},
                                 std::pair{QStringLiteral("checking"), pane->retentionPopup()},
                                 std::pair{QStringLiteral("advanced"), pane->logLevelPopup()}}) {
        pane->selectTab(tab);
        settle();
        QScrollArea* scroller = nullptr;
        // Several scroll areas can exist in the pane, so the one wanted is the visible one that
        // contains this dropdown.
        for (QScrollArea* area : pane->findChildren<QScrollArea*>()) {
            if (area->isVisible() && area->isAncestorOf(dropdown)) scroller = area;
        }
        ASSERT_NE(scroller, nullptr) << tab.toStdString();
        QScrollBar* bar = scroller->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << tab.toStdString() << ": the tab scrolls at this height";
        bar->setValue(0);
        scroller->ensureWidgetVisible(dropdown, 0, 0);
        // Read only after ensureWidgetVisible, which may itself have moved the bar. Taking it
        // earlier would count that movement as scrolling by the wheel.
        const int start = bar->value();
        settle();
        const QPoint over = dropdown->popup()->mapTo(pane.get(), dropdown->popup()->rect().center());
        // Guards the test's own setup: if the point missed the dropdown, the pane would scroll and
        // the test would pass without having tried the case.
        ASSERT_EQ(pane->childAt(over), dropdown->popup()) << tab.toStdString() << ": the pointer is over the dropdown";
        turnWheel(pane.get(), over, 3);
        EXPECT_GT(bar->value(), start) << tab.toStdString() << ": the tab scrolled";
        EXPECT_FALSE(dropdown->popup()->hasFocus()) << tab.toStdString();
        EXPECT_EQ(indices(), before) << tab.toStdString();
    }
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(fileBytes(*host.settingsFile), savedBefore) << "settings.json is unchanged";
    EXPECT_EQ(fileBytes(defaults_), defaultsBefore) << "the log detail is unchanged";
    // The wheel never gives a dropdown focus by itself.
    EXPECT_NE(pane->browserPopup()->popup()->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);

    // Focused, the dropdown takes the wheel: the next item is chosen and saved.
    pane->selectTab(QStringLiteral("general"));
    settle();
    CleanDropdown* browsers = pane->browserPopup();
    QScrollArea* general = nullptr;
    for (QScrollArea* area : pane->findChildren<QScrollArea*>()) {
        if (area->isVisible() && area->isAncestorOf(browsers)) general = area;
    }
    ASSERT_NE(general, nullptr);
    general->verticalScrollBar()->setValue(0);
    general->ensureWidgetVisible(browsers, 0, 0);
    settle();
    browsers->popup()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(browsers->popup()->hasFocus());
    const int scrolled = general->verticalScrollBar()->value();
    // With "firefox" stored, the list is Firefox, Chromium and the index is 0, so a single notch
    // down chooses Chromium. The bar staying put shows that the dropdown used up the wheel event.
    const int chosen = browsers->popup()->currentIndex();
    turnWheel(pane.get(), browsers->popup()->mapTo(pane.get(), browsers->popup()->rect().center()), 1);
    EXPECT_NE(browsers->popup()->currentIndex(), chosen);
    EXPECT_EQ(general->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(host.changes, 1);
    EXPECT_NE(fileBytes(*host.settingsFile), savedBefore);
}

// No policy file exists here, so the effective settings equal the local ones. The values are
// chosen to be told apart from a pane that ignores them, and a second round feeds values that no
// list contains.
TEST_F(SettingsPaneTest, ControlsShowTheEffectiveSettingsAndBadValuesFallBack) {
    SettingsHost host;
    Settings local;
    local.paused = true;
    local.holdShorteners = false;
    local.showSourceApp = false;
    local.historyRetentionDays = 90;
    local.appearance = "dark";
    local.languageOverride = "fr";
    local.suggestCloudCheck = false;
    local.notifyCloudCheckDone = true;
    local.targetBrowserBundleID = "chromium";
    host.setLocal(local);
    host.loginItem = true;
    // Made after the settings and the login item are in place, so this covers the first display;
    // the later part covers a refresh of an existing pane.
    auto pane = makePane(host);
    EXPECT_TRUE(pane->loginToggle()->isChecked());
    EXPECT_TRUE(pane->pauseToggle()->isChecked());
    EXPECT_FALSE(pane->shortenersToggle()->isChecked());
    EXPECT_FALSE(pane->sourceAppToggle()->isChecked());
    EXPECT_EQ(pane->retentionPopup()->popup()->currentText(), "90 days");
    EXPECT_EQ(pane->appearancePopup()->popup()->currentText(), "Dark");
    EXPECT_EQ(pane->languagePopup()->popup()->currentText(), "fran\u00e7ais (French)");
    EXPECT_FALSE(pane->suggestToggle()->isChecked());
    EXPECT_TRUE(pane->notifyCloudToggle()->isChecked());
    EXPECT_EQ(pane->browserPopup()->popup()->currentText(), "Chromium");

    // Stored values outside the lists show "System" and "Off".
    local.appearance = "sepia";
    // 14 days is not one of the choices, so the dropdown shows "Off" rather than the nearest
    // number of days.
    local.historyRetentionDays = 14;
    local.languageOverride = "xx-not a tag";
    host.setLocal(local);
    // setLocal only publishes to the overlay; the pane picks the values up when it is refreshed.
    pane->refresh();
    EXPECT_EQ(pane->appearancePopup()->popup()->currentIndex(), 0);
    EXPECT_EQ(pane->retentionPopup()->popup()->currentText(), "Off");
    EXPECT_EQ(pane->languagePopup()->popup()->currentText(), "System");
}

// Each policy names one managed key, and exactly the row for that key may be locked, with its
// control disabled and a note giving the reason.
TEST_F(SettingsPaneTest, LockTableFollowsThePolicyFile) {
    SettingsHost host;
    auto pane = makePane(host);
    const SettingsPane::Rows& rows = pane->rows();
    struct Case {
        const char* policy;
        ControlRow* locked;
    };
    const Case cases[] = {
        {R"({"targetBrowserBundleID": "firefox"})", rows.browser},
        {R"({"paused": false})", rows.pause},
        {R"({"holdShorteners": true})", rows.shorteners},
        {R"({"storeSourceApplication": true})", rows.source},
        {R"({"storeSourceApplication": false})", rows.source},
        {R"({"historyRetentionDays": 30})", rows.retention},
        {R"({"disableCloudCheck": true})", rows.suggest},
        {R"({})", nullptr},
    };
    // The automatic update row is left out on purpose: this host has no updater, so that row is
    // disabled for another reason. The notification row can be listed because its query is never
    // answered here, which leaves its control enabled.
    const std::vector<ControlRow*> all = {rows.login,      rows.browser, rows.appearance, rows.language,
                                          rows.pause,      rows.shorteners, rows.source,  rows.retention,
                                          rows.suggest,    rows.notifyCloud, rows.logLevel};
    // The cases run one after another on the same pane, so each also checks that the previous lock
    // was lifted; the final empty policy has to release the last one.
    for (const Case& c : cases) {
        host.writePolicy(c.policy);
        pane->refresh();
        for (ControlRow* row : all) {
            const bool locked = row == c.locked;
            EXPECT_EQ(row->disabledReason, locked ? "Managed by your organization." : "") << c.policy;
            // The pane is never shown in this test, so isVisible() would be false for every label.
            // isHidden() reports the label's own hidden flag and works without a window.
            EXPECT_EQ(!row->noteLabel()->isHidden(), locked) << c.policy;
            EXPECT_EQ(row->controlEnabled(), !locked) << c.policy << " " << row->title().toStdString();
        }
    }

    // A pinned browser shows in the drop-down; a pinned value replaces the local one.
    host.writePolicy(R"({"targetBrowserBundleID": "firefox", "historyRetentionDays": 7})");
    pane->refresh();
    EXPECT_EQ(pane->browserPopup()->popup()->currentText(), "Firefox");
    EXPECT_EQ(pane->retentionPopup()->popup()->currentText(), "7 days");
    EXPECT_FALSE(pane->browserPopup()->popup()->isEnabled());
    // Pinned to a browser that is not installed: "Choose…" is shown, still locked.
    host.writePolicy(R"({"targetBrowserBundleID": "opera"})");
    pane->refresh();
    // The policy's id matches no listed browser, so no item can stand for it. The lock still
    // holds: a user cannot replace the pinned value by picking something else.
    EXPECT_EQ(pane->browserPopup()->popup()->currentText(), "Choose\u2026");
    EXPECT_FALSE(pane->browserPopup()->popup()->isEnabled());
}

// Checks the list building by itself, without a pane: an empty list, duplicates, a selection that
// is listed and one that is not.
TEST(BrowserPopupRows, PlaceholderChooseAndDeduplication) {
    test::kitApp();
    // With no browsers the result is one disabled row without an id, so it informs the user but
    // cannot be chosen or saved.
    const auto none = BrowserPopupRows::items({}, std::nullopt);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].isEnabled);
    EXPECT_FALSE(none[0].bundleID.has_value());

    // Two entries share the id "firefox". Three browsers therefore give two rows, and the
    // "Choose…" row in front brings the count to three.
    const std::vector<Interception::Browser> list = {browser("firefox", "Firefox"), browser("firefox", "Firefox ESR"),
                                                     browser("chromium", "Chromium")};
    const auto unselected = BrowserPopupRows::items(list, std::nullopt);
    ASSERT_EQ(unselected.size(), 3u);
    EXPECT_EQ(unselected[0].title, "Choose\u2026");
    EXPECT_EQ(unselected[1].title, "Firefox") << "the first copy names the item";
    EXPECT_EQ(unselected[2].bundleID, "chromium");
    EXPECT_EQ(BrowserPopupRows::items(list, std::string("gone")).front().title, "Choose\u2026");
    // Once the selected id is in the list, the "Choose…" row is gone and the browsers start at
    // index 0 instead of 1. Code that maps an index to a browser has to allow for this shift.
    const auto chosen = BrowserPopupRows::items(list, std::string("chromium"));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].title, "Firefox");
}

// Checks that a row gives its wrapping labels enough height, by comparing each label's height with
// what its text needs at the width it was given.
TEST(SettingsControlRow, WrappedTextsGetTheirFullHeightBesideTheControl) {
    test::kitApp();
    // Narrower than the labels' preferred width, so the subtitle and note wrap onto several lines.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* dropdown = new CleanDropdown;
    auto* row = new ControlRow(QStringLiteral("Keep history"),
                               QStringLiteral("How long Activity keeps this computer\u2019s link history, counted from "
                                              "the day each link was checked, before it is erased for good."),
                               dropdown);
    row->disabledReason = QStringLiteral("Managed by your organization.");
    // The reason is a plain field that takes effect here, so the call has to come after the
    // assignment.
    row->applyEnablement();
    layout->addWidget(row);
    // The stretch takes up the spare height of the window. Without it the row could be pulled
    // taller, and a label that asks for too little height might still pass.
    layout->addStretch(1);
    host.resize(520, 400);
    host.show();
    settle();
    for (AttributedLabel* label : {row->titleLabel(), row->subtitleLabel(), row->noteLabel()}) {
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->plainText().toStdString();
    }
    EXPECT_GT(row->subtitleLabel()->height(), row->titleLabel()->height()) << "the subtitle wraps";
}

// A long item (a browser's full desktop name in a wide font) widens the dropdown when the row has
// room, also when it arrives after the row is made; a row narrower than that still holds it.
TEST(SettingsControlRow, ADropdownShowsItsLongestItemInFull) {
    // Follows one dropdown as its longest item changes: short names, a long name, a whole sentence
    // and short names again. The width has to follow in both directions and stay within its
    // limits.
    test::kitApp();
    const QString longest = QStringLiteral("Chromium Web Browser");
    struct Case {
        int rowWidth;
        bool stacked;
        bool fullName;
    };
    // At 700 the control sits beside the text and shows the full name. At 400 it moves below the
    // text and still shows it. At 150 it can only be as wide as the row, and the name does not
    // fit.
    for (const Case& c : {Case{700, false, true}, Case{400, true, true}, Case{150, true, false}}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // Without margins the row is as wide as the window, so the widths in the cases are the row
        // widths themselves.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* dropdown = new CleanDropdown;
        dropdown->popup()->addItems({QStringLiteral("Firefox"), QStringLiteral("Chromium")});
        auto* row = new ControlRow(QStringLiteral("Open links with"),
                                   QStringLiteral("The browser a link is handed to once it has been checked."), dropdown);
        layout->addWidget(row);
        layout->addStretch(1);
        host.resize(c.rowWidth, 300);
        host.show();
        settle();
        // A row narrower than the usual dropdown width cannot hold it, so the exact width is
        // checked only where there is room.
        if (c.rowWidth >= ControlRow::dropdownWidth) {
            EXPECT_EQ(dropdown->width(), ControlRow::dropdownWidth) << c.rowWidth;
        }

        dropdown->popup()->addItem(longest);
        dropdown->popup()->setCurrentIndex(2);
        settle();
        const QFontMetricsF metrics(dropdown->popup()->font());
        // The text does not get the whole width of the control; the inset is taken off first, and
        // what remains is compared with the measured width of the name.
        const double room = dropdown->popup()->width() - CleanDropdownPopUp::textInset;
        // Compares two truth values, so the 150 case fails if the name unexpectedly fits, just as
        // the wider cases fail if it does not.
        EXPECT_EQ(room >= metrics.horizontalAdvance(longest), c.fullName) << c.rowWidth << " room " << room;
        if (c.fullName) {
            EXPECT_GT(dropdown->width(), ControlRow::dropdownWidth) << c.rowWidth;
        } else {
            EXPECT_EQ(dropdown->width(), row->width()) << c.rowWidth;
        }
        EXPECT_EQ(row->isStacked(), c.stacked) << c.rowWidth;

        // A sentence-long item widens it no further than the widest a dropdown gets.
        dropdown->popup()->addItem(QStringLiteral("No other browser found on this computer \u2014 install one, then pick it here"));
        settle();
        EXPECT_LE(dropdown->width(), ControlRow::dropdownWidestWidth) << c.rowWidth;
        // The items are now Firefox, Chromium, the long name and the sentence at indexes 0 to 3.
        // The last is removed first, so the long name keeps index 2 for the removal below.
        dropdown->popup()->removeItem(3);

        // Back to short names: back to the usual width.
        dropdown->popup()->removeItem(2);
        settle();
        if (c.rowWidth >= ControlRow::dropdownWidth) {
            EXPECT_EQ(dropdown->width(), ControlRow::dropdownWidth) << c.rowWidth;
        }
    }
}

// How far a pixel stands out from the card behind it (summed channel differences).
int contrast(QColor pixel, QColor ground) {
    // Adds the differences of red, green and blue, giving 0 for equal colours and 765 for white
    // against black. Alpha is not counted.
    return std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
           std::abs(pixel.blue() - ground.blue());
}

// Paints a switch on a card in the light and the dark appearance and compares pixels of the
// enabled and the disabled state with the card behind them. The locked one has to be fainter, yet
// its track must not disappear.
TEST(SettingsToggleSwitch, ALockedSwitchFadesKnobAndTrackInBothAppearances) {
    auto desktop = test::controlAppearance();
    for (const bool dark : {false, true}) {
        desktop->state = {dark, false};
        // Setting the state alone tells nobody; the callback passes the change on. It may be
        // empty, and calling an empty std::function throws.
        if (desktop->onChange) desktop->onChange();
        const AppearanceKind kind = dark ? AppearanceKind::dark : AppearanceKind::light;
        const QColor ground = Theme::groundRaised.resolved(kind);
        // Knob centre and a point of the track left of it, on a switch that is on.
        const auto sample = [&](bool enabled) {
            QWidget card;
            // The card is painted in the same ground colour that contrast() compares with, so a
            // half transparent switch blends into the right background.
            card.setAutoFillBackground(true);
            QPalette colours = card.palette();
            colours.setColor(QPalette::Window, ground);
            card.setPalette(colours);
            auto* toggle = new ToggleSwitch(&card);
            toggle->setCheckable(true);
            toggle->setChecked(true);
            toggle->setEnabled(enabled);
            // No layout runs here, so the switch is sized by hand and the card made equally large.
            // The switch then starts at (0, 0), and its coordinates are also those of the image.
            toggle->resize(toggle->sizeHint());
            card.resize(toggle->size());
            // grab() paints the widget into an image without showing it, so no window or event
            // handling is needed.
            const QImage image = card.grab().toImage();
            // The sample points hold for a checked switch at its preferred size and a device pixel
            // ratio of 1. If the size or the knob's resting place changes, these coordinates have
            // to change with it.
            return std::pair{image.pixelColor(26, 10), image.pixelColor(7, 10)};
        };
        const auto [knob, track] = sample(true);
        const auto [lockedKnob, lockedTrack] = sample(false);
        const char* name = dark ? "dark" : "light";
        // For a track contrast of 200, the locked track may reach at most 100 and must stay above
        // 20.
        EXPECT_LE(contrast(lockedTrack, ground), contrast(track, ground) / 2) << name << " track";
        EXPECT_GT(contrast(lockedTrack, ground), 20) << name << ": still visible";
        // The white knob is what stands out on a dark card; on a light one it is the track.
        if (dark) {
            // The product is formed before the division: a knob contrast of 600 allows 360.
            // Dividing 6 by 10 first would give 0 in whole numbers.
            EXPECT_LE(contrast(lockedKnob, ground), contrast(knob, ground) * 6 / 10) << "knob";
        }
    }
    test::controlAppearance();
}

// Covers the way from a chosen index to the stored browser id and back to the list shown,
// including a save the host refuses and a computer with no browsers.
TEST_F(SettingsPaneTest, BrowserChoiceGoesToTheHostAndChooseDoesNothing) {
    SettingsHost host;
    auto pane = makePane(host);
    QComboBox* popup = pane->browserPopup()->popup();
    EXPECT_EQ(itemTitles(pane->browserPopup()), (std::vector<QString>{"Choose\u2026", "Firefox", "Chromium"}));
    // QComboBox emits activated only for a choice made by the user, so the test sets the index and
    // then calls the handler itself. Index 0 is "Choose…", which names no browser, so the host is
    // not even asked.
    popup->setCurrentIndex(0);
    pane->browserChanged();
    EXPECT_EQ(host.changes, 0);
    popup->setCurrentIndex(2);
    pane->browserChanged();
    EXPECT_EQ(host.settingsOverlay().local().targetBrowserBundleID, "chromium");
    // The stored choice makes "Choose…" disappear, so Chromium has moved from index 2 to 1.
    EXPECT_EQ(itemTitles(pane->browserPopup()), (std::vector<QString>{"Firefox", "Chromium"}));
    EXPECT_EQ(popup->currentText(), "Chromium");

    // A refused save: the drop-down shows the stored choice again.
    host.refuseSaves = true;
    // Index 0 is Firefox by now, a real change that the host turns down.
    popup->setCurrentIndex(0);
    pane->browserChanged();
    EXPECT_EQ(popup->currentText(), "Chromium");

    // The stored id is still "chromium", but with nothing installed the list is reduced to its
    // disabled placeholder.
    browsers.clear();
    pane->refresh();
    ASSERT_EQ(popup->count(), 1);
    // QComboBox has no call to ask whether a single item is enabled; that flag is in the item
    // model, so the model is inspected.
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(0)->isEnabled());
}

// No browser chosen (Glintwatch was the default before setup, and a browser came later): the
// drop-down shows the browser links go to, not "Choose…"; "Choose…" stays for a link browser that
// is not listed, and a chosen browser always wins.
TEST_F(SettingsPaneTest, WithoutAChoiceTheBrowserLinksGoToIsShown) {
    struct Case {
        const char* name;
        std::optional<std::string> linkBrowser;
        std::vector<QString> items;
        QString shown;
    };
    const Case cases[] = {
        {"links go to a listed browser", "chromium", {"Firefox", "Chromium"}, "Chromium"},
        {"links go to no listed browser", "opera", {"Choose\u2026", "Firefox", "Chromium"}, "Choose\u2026"},
        {"no browser takes links", std::nullopt, {"Choose\u2026", "Firefox", "Chromium"}, "Choose\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the pane is made, since its first refresh already asks for the link browser.
        linkBrowser = c.linkBrowser;
        SettingsHost host;
        auto pane = makePane(host);
        EXPECT_EQ(itemTitles(pane->browserPopup()), c.items);
        EXPECT_EQ(pane->browserPopup()->popup()->currentText(), c.shown);
        // The browser shown is only a fallback for display. Storing it would turn where links
        // happen to go into the user's choice.
        EXPECT_FALSE(host.settingsOverlay().local().targetBrowserBundleID) << "showing it saves nothing";
    }

    // A choice wins over where links would go without one, and picking another saves it.
    linkBrowser = "chromium";
    SettingsHost host;
    auto pane = makePane(host);
    QComboBox* popup = pane->browserPopup()->popup();
    // The link browser is listed, so there is no "Choose…" row and index 0 is Firefox.
    popup->setCurrentIndex(0);
    pane->browserChanged();
    EXPECT_EQ(host.settingsOverlay().local().targetBrowserBundleID, "firefox");
    EXPECT_EQ(popup->currentText(), "Firefox");
}

// Checks names, the accepted shape of language codes, and how codes are read from the translation
// files in a folder.
TEST(SettingsLanguages, NamesAndShapes) {
    test::kitApp();
    EXPECT_EQ(SettingsLanguages::displayName("de"), "Deutsch (German)");
    // The first part is the language's name for itself, which here includes the region that plain
    // "en" implies; the part in brackets is its English name.
    EXPECT_EQ(SettingsLanguages::displayName("en"), "American English (English)");
    // A code without a known language is shown as it is, so the list has no blank entry.
    EXPECT_EQ(SettingsLanguages::displayName("zz"), "zz");
    // Accepted are a short primary part and further parts joined by hyphens, for script (Hant),
    // region (BR, 419) or both.
    for (const char* good : {"de", "pt-BR", "zh-Hant", "zh-Hant-TW", "es-419", "ast"})
        EXPECT_TRUE(SettingsLanguages::isLanguageTag(good)) << good;
    // Refused are an empty text, underscores, a primary part that is too short or too long, empty
    // parts around a hyphen, blanks and anything like a path.
    for (const char* bad : {"", "Base", "de_DE", "english", "../x", "d", "de-", "de--DE", "de DE"})
        EXPECT_FALSE(SettingsLanguages::isLanguageTag(bad)) << bad;

    QTemporaryDir folder;
    // The files hold just one letter and are no real translations, so the listing is shown to go
    // by file name alone.
    for (const char* name : {"glintwatch_de.qm", "glintwatch_pt_BR.qm", "glintwatch_bad name.qm", "other_fr.qm",
                             "glintwatch_en.ts"})
        std::ofstream(fs::path(folder.path().toStdString()) / name) << "x";
    // The underscore in pt_BR becomes a hyphen, which gives "pt-BR". The name with a blank, the
    // other prefix and the .ts file are passed over.
    EXPECT_EQ(SettingsLanguages::installed(folder.path().toStdString()), (std::vector<std::string>{"de", "pt-BR"}));
}

// The codes arrive as fr, de and an invalid one; they come out as de, fr with the invalid one
// dropped. The titles follow the same order behind "System".
TEST_F(SettingsPaneTest, LanguageListSkipsBadCodesAndWritesTheOverride) {
    languages = {"fr", "de", "not a code"};
    SettingsHost host;
    auto pane = makePane(host);
    EXPECT_EQ(pane->languageCodes(), (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(itemTitles(pane->languagePopup()),
              (std::vector<QString>{"System", "Deutsch (German)", "fran\u00e7ais (French)"}));
    // "System" takes index 0, so the item at index 2 belongs to the code at position 1, which is
    // "fr".
    pane->languagePopup()->popup()->setCurrentIndex(2);
    pane->languageChanged();
    EXPECT_EQ(host.settingsOverlay().local().languageOverride, "fr");
    // "System" removes the override rather than storing a word for it, so an absent value is what
    // means following the system.
    pane->languagePopup()->popup()->setCurrentIndex(0);
    pane->languageChanged();
    EXPECT_FALSE(host.settingsOverlay().local().languageOverride.has_value());
}

// Drives each control once and then reads the local settings, so a control wired to the wrong
// setting shows up as two wrong values.
TEST_F(SettingsPaneTest, SwitchesAndDropDownsChangeTheSettings) {
    SettingsHost host;
    auto pane = makePane(host);
    pane->pauseToggle()->click();
    pane->shortenersToggle()->click();
    pane->sourceAppToggle()->click();
    pane->suggestToggle()->click();
    pane->notifyCloudToggle()->click();
    // Index 2 of the retention list is 30 days, as the check below shows; index 1 of the
    // appearance list is "light", after "System" at 0.
    pane->retentionPopup()->popup()->setCurrentIndex(2);
    pane->retentionChanged();
    pane->appearancePopup()->popup()->setCurrentIndex(1);
    pane->appearanceChanged();
    const Settings& local = host.settingsOverlay().local();
    EXPECT_TRUE(local.paused);
    EXPECT_FALSE(local.holdShorteners);
    EXPECT_FALSE(local.showSourceApp);
    EXPECT_FALSE(local.suggestCloudCheck);
    EXPECT_TRUE(local.notifyCloudCheckDone);
    EXPECT_EQ(local.historyRetentionDays, 30);
    EXPECT_EQ(local.appearance, "light");

    // The login item belongs to the host and not to the settings, so it is checked separately.
    pane->loginToggle()->click();
    EXPECT_TRUE(host.loginItem);
    EXPECT_TRUE(pane->loginToggle()->isChecked());

    // Without a host nothing is changed.
    pane->setHost(nullptr);
    // Read again here because the clicks above have already raised the counter; only calls made
    // without a host are to be compared.
    const int changes = host.changes;
    pane->pauseToggle()->click();
    pane->checkForUpdates();
    pane->uninstall();
    EXPECT_EQ(host.changes, changes);
    EXPECT_EQ(uninstalls, 0);
}

// Assistive technology flips a switch through its toggle action, which changes the state without
// a click: every switch applies it, and putting a switch back in step with the settings applies
// nothing.
TEST_F(SettingsPaneTest, SwitchesApplyTheirStateWhateverChangedIt) {
    // An updater is needed here, since without one the automatic update row is disabled and could
    // not be toggled.
    SettingsHost host(/*withUpdater=*/true);
    auto pane = makePane(host);
    // A copy, not a reference: the predicates below compare the live settings with these values
    // after the switches have moved.
    const Settings before = host.settingsOverlay().local();
    // Each case pairs a switch with a test for its effect. Most compare with the copied settings;
    // the login item starts off and automatic checks start on, so those two test for the opposite
    // value.
    struct Case {
        const char* name;
        ToggleSwitch* toggle;
        std::function<bool()> applied;
    };
    const std::vector<Case> cases{
        {"pause", pane->pauseToggle(), [&] { return host.settingsOverlay().local().paused != before.paused; }},
        {"shorteners", pane->shortenersToggle(),
         [&] { return host.settingsOverlay().local().holdShorteners != before.holdShorteners; }},
        {"source", pane->sourceAppToggle(),
         [&] { return host.settingsOverlay().local().showSourceApp != before.showSourceApp; }},
        {"suggest", pane->suggestToggle(),
         [&] { return host.settingsOverlay().local().suggestCloudCheck != before.suggestCloudCheck; }},
        {"notify", pane->notifyCloudToggle(),
         [&] { return host.settingsOverlay().local().notifyCloudCheckDone != before.notifyCloudCheckDone; }},
        {"login", pane->loginToggle(), [&] { return host.loginItem; }},
        {"updates", pane->autoUpdateToggle(), [&] { return !host.updater()->automatic; }},
    };
    const int changesBefore = host.changes;
    // A refresh sets the switches from the settings. If that counted as a user's change, showing
    // the pane would write settings back.
    pane->refresh();
    EXPECT_EQ(host.changes, changesBefore) << "a refresh is not a change";
    for (const Case& c : cases) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.toggle);
        ASSERT_NE(accessible, nullptr) << c.name;
        QAccessibleActionInterface* actions = accessible->actionInterface();
        ASSERT_NE(actions, nullptr) << c.name;
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) << c.name;
        const bool checked = c.toggle->isChecked();
        actions->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_NE(c.toggle->isChecked(), checked) << c.name;
        // A switch that moves is not enough: a handler tied only to clicks would leave the setting
        // behind when the state is changed this way.
        EXPECT_TRUE(c.applied()) << c.name << ": the switch moved but the setting did not";
    }
    // The keyboard's space bar goes the same way.
    const bool paused = host.settingsOverlay().local().paused;
    // A button acts when the key is released, so both events are sent. The result is compared with
    // the value just before the key, as the loop above has already flipped this setting once.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(pane->pauseToggle(), &press);
    QApplication::sendEvent(pane->pauseToggle(), &release);
    EXPECT_NE(host.settingsOverlay().local().paused, paused);
}

// Steps through the query's life: running, answered with no service, asked again and answered with
// a service, and answered after the pane is gone.
TEST_F(SettingsPaneTest, NotificationQueryRunsOneAtATimeAndShowsTheCaption) {
    SettingsHost host;
    auto pane = makePane(host);
    EXPECT_EQ(queries, 1) << "the query made with the pane is still running";
    pane->refresh();
    pane->refresh();
    EXPECT_EQ(queries, 1) << "two refreshes in a row start no second query";
    answerQueries(false);
    EXPECT_FALSE(pane->notificationQueryInFlight());
    EXPECT_TRUE(!pane->notifyDeniedCaption()->isHidden());
    EXPECT_FALSE(pane->notifyDeniedCaption()->plainText().isEmpty());
    EXPECT_FALSE(pane->rows().notifyCloud->controlEnabled());
    EXPECT_TRUE(pane->rows().notifyCloud->disabledReason.isEmpty()) << "the caption explains it, not a note";

    // The answer ended the first query, so this refresh may start another; without that a service
    // that appears later would never be noticed.
    pane->refresh();
    EXPECT_EQ(queries, 2);
    answerQueries(true);
    EXPECT_FALSE(!pane->notifyDeniedCaption()->isHidden());
    EXPECT_TRUE(pane->rows().notifyCloud->controlEnabled());

    // An answer for a pane that is gone is dropped.
    pane->refresh();
    // The fixture still holds the callback, so it can be called after the pane is destroyed. There
    // is nothing to expect afterwards; a callback that used the dead pane could crash here or be
    // reported by a memory checker.
    pane.reset();
    answerQueries(false);
}

// Compares a copy that cannot update itself with one that can, then checks that the switch shows
// the updater's real state even when the host ignores it.
TEST_F(SettingsPaneTest, UpdateRowsFollowTheUpdater) {
    {
        SettingsHost host;  // no updater: this copy cannot update itself
        auto pane = makePane(host);
        EXPECT_FALSE(pane->autoUpdateToggle()->isChecked());
        EXPECT_FALSE(pane->rows().autoUpdate->controlEnabled());
        EXPECT_FALSE(pane->rows().autoUpdate->disabledReason.isEmpty());
        EXPECT_EQ(pane->updatesLastCheckLabel()->plainText(), "Never checked yet");
        ASSERT_NE(pane->updatesVersionLabel(), nullptr);
        EXPECT_EQ(pane->updatesVersionLabel()->plainText(), "Version 1.4.2 (812)");
        // The request still reaches the host without an updater; the pane passes it on rather than
        // deciding itself.
        pane->checkForUpdates();
        EXPECT_EQ(host.updateChecks, 1);
    }
    SettingsHost host(true);
    ASSERT_NE(host.updater(), nullptr);
    // Set before the pane is made so that its first refresh finds a date. The text depends on the
    // current time, so only the absence of the "never" wording is checked.
    host.updater()->lastCheck = std::chrono::system_clock::now();
    auto pane = makePane(host);
    EXPECT_TRUE(pane->autoUpdateToggle()->isChecked());
    EXPECT_TRUE(pane->rows().autoUpdate->controlEnabled());
    EXPECT_NE(pane->updatesLastCheckLabel()->plainText(), "Never checked yet");
    pane->autoUpdateToggle()->click();
    EXPECT_FALSE(host.updater()->automatic);
    EXPECT_FALSE(pane->autoUpdateToggle()->isChecked());
    // During an uninstall attempt the host ignores the switch; the refresh puts it back.
    host.duringRemoval = true;
    // The updater is off and the click would turn it on. The host drops that request, so the
    // switch has to return to off.
    pane->autoUpdateToggle()->click();
    EXPECT_FALSE(pane->autoUpdateToggle()->isChecked());

    // The version line needs both parts, and an empty version counts as missing, so no half-filled
    // text such as "Version ()" is shown.
    EXPECT_FALSE(SettingsCopy::versionLine(std::string("1.0"), std::nullopt).has_value());
    EXPECT_FALSE(SettingsCopy::versionLine(std::string(""), std::string("3")).has_value());
    // The new variable already hides the member function of the same name inside its own
    // initializer, so the call has to go through this.
    auto services = this->services();
    services.buildNumber.reset();
    SettingsPane withoutBuild(services);
    // Without a build number the label is not created at all, so code that uses it has to check
    // for null.
    EXPECT_EQ(withoutBuild.updatesVersionLabel(), nullptr);
}

// The log detail lives in the preferences file, apart from the settings the host manages, so it is
// checked there and not in the overlay.
TEST_F(SettingsPaneTest, LogDetailOpenLogAndUninstall) {
    SettingsHost host;
    auto pane = makePane(host);
    EXPECT_EQ(pane->logLevelPopup()->popup()->currentText(), "Normal");
    pane->logLevelPopup()->popup()->setCurrentIndex(1);
    pane->logLevelChanged();
    // A separate UserDefaults object opened on the same file shows what was stored, independent of
    // what the dropdown displays.
    EXPECT_TRUE(UserDefaults(defaults_).boolValue(UserDefaults::detailedLogKey));
    pane->refresh();
    EXPECT_EQ(pane->logLevelPopup()->popup()->currentText(), "Detailed");

    pane->openLog();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].filename(), "Glintwatch.log");
    pane->uninstall();
    EXPECT_EQ(uninstalls, 1);
    pane->openNotificationSettings();
    EXPECT_EQ(notificationSettingsOpened, 1);
}

// Runs the reset twice from the same state, first cancelled and then confirmed. The first run must
// leave both the settings and the log detail alone.
TEST_F(SettingsPaneTest, ResetAsksFirstKeepsRetentionAndForgetsDetail) {
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    // The presenter is shared by the whole program, so the script replaces real dialogs for the
    // time of this test; the last line puts the usual one back.
    Dialogs::setAlerts(alerts);
    SettingsHost host;
    Settings local;
    local.paused = true;
    local.historyRetentionDays = 30;
    local.targetBrowserBundleID = "firefox";
    local.onboardingCompleted = true;
    local.networkDisclosureAccepted = true;
    host.setLocal(local);
    auto pane = makePane(host);
    pane->logLevelPopup()->popup()->setCurrentIndex(1);
    pane->logLevelChanged();

    alerts->script({1});  // Cancel
    pane->resetSettings();
    ASSERT_EQ(alerts->presented().size(), 1u);
    // This refers to an entry in the presenter's list, so it is read only before the second reset
    // adds another alert.
    const Alert& alert = alerts->presented()[0].alert;
    EXPECT_EQ(alert.message, "Reset Glintwatch\u2019s settings?");
    EXPECT_TRUE(alert.informativeText.contains("trusted sites"));
    EXPECT_TRUE(alert.informativeText.contains("history"));
    EXPECT_EQ(host.settingsOverlay().local(), local);
    EXPECT_TRUE(UserDefaults(defaults_).boolValue(UserDefaults::detailedLogKey));

    alerts->script({0});  // Reset Settings
    pane->resetSettings();
    // Built from the defaults plus the three values that survive a reset: retention, finished
    // onboarding and the accepted disclosure. The pause and the browser are left out, so they have
    // to return to their defaults.
    Settings expected;
    expected.historyRetentionDays = 30;
    expected.onboardingCompleted = true;
    expected.networkDisclosureAccepted = true;
    EXPECT_EQ(host.settingsOverlay().local(), expected);
    // Asks whether the key exists rather than whether it is false, as a reset is to remove the
    // preference and not to store "off".
    EXPECT_FALSE(UserDefaults(defaults_).contains(UserDefaults::detailedLogKey));
    EXPECT_EQ(pane->logLevelPopup()->popup()->currentText(), "Normal");
    EXPECT_EQ(pane->retentionPopup()->popup()->currentText(), "30 days");
    Dialogs::setAlerts(Dialogs::dialogAlerts());
}

// Opens the sheet once for each closing key and compares its rows with the disclosure's own list.
TEST_F(SettingsPaneTest, RequestsSheetListsTheDisclosureAndClosesWithReturnAndEscape) {
    SettingsHost host;
    auto pane = makePane(host);
    pane->showConsentSheet();
    EXPECT_EQ(pane->consentSheet(), nullptr) << "a pane outside a window shows nothing";

    QMainWindow window;
    // The window takes ownership of its central widget and deletes it, so the unique_ptr has to
    // give the pane up; otherwise it would be deleted twice.
    window.setCentralWidget(pane.release());
    auto* shown = static_cast<SettingsPane*>(window.centralWidget());
    window.resize(900, 700);
    window.show();
    settle();
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        shown->showConsentSheet();
        ConsentSheetWindow* sheet = shown->consentSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), "What Glintwatch sends");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // Without a close button in the title bar, leaving the sheet goes through its own
        // handling, such as the two keys tried here.
        EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
        settle();
        std::vector<QString> names;
        // Only direct children are rows. Widgets nested inside a row may have accessible names of
        // their own and would add extra entries.
        for (QWidget* child : sheet->list()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->accessibleName().isEmpty()) names.push_back(child->accessibleName());
        std::vector<QString> expected;
        // The expected names come from the same list the program uses, so the test follows when an
        // item is added or moved.
        for (const NetworkDisclosureItem& item : NetworkDisclosure::items())
            expected.push_back(QString::fromStdString(item.shortName));
        EXPECT_EQ(names, expected);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sheet, &press);
        // The pane has to forget the sheet at once, not only when the widget is finally deleted;
        // the settle below then lets a deferred deletion finish before the next round.
        EXPECT_EQ(shown->consentSheet(), nullptr);
        settle();
    }
}

// Checks the way from the About section to the sheet: the window changes section, the cached
// settings pane returns to its first tab, and the sheet opens there.
TEST_F(SettingsPaneTest, AboutOpensSettingsOnGeneralWithTheSheet) {
    SettingsHost host;
    MainWindow window(&host, [this](MainSection section) -> QWidget* {
        // Null leaves a section to the window itself; the About pane fetched below is made
        // although this factory does not supply it.
        if (section != MainSection::settings) return nullptr;
        return new SettingsPane(services());
    }, fs::path(folder_.path().toStdString()) / "window.conf");
    window.window()->show();
    window.select(MainSection::settings);
    auto* pane = dynamic_cast<SettingsPane*>(window.cachedPane(MainSection::settings));
    ASSERT_NE(pane, nullptr);
    // Moves away from the tab a new pane starts on. Otherwise the check for "general" would pass
    // without a switch having taken place.
    pane->selectTab("advanced");
    window.select(MainSection::about);
    settle();
    auto* about = dynamic_cast<AboutPane*>(window.cachedPane(MainSection::about));
    ASSERT_NE(about, nullptr);
    about->openWhatSends();
    settle();
    EXPECT_EQ(window.current(), MainSection::settings);
    EXPECT_EQ(pane->selectedTab(), "general");
    ASSERT_NE(pane->consentSheet(), nullptr);
    EXPECT_TRUE(pane->consentSheet()->isVisible());
    pane->dismissConsentSheet();
}

// Matches the whole text, not a part of it, and also finds labels that are hidden, so the tab
// holding the label need not be selected.
bool showsText(QWidget* root, const QString& text) {
    for (AttributedLabel* label : root->findChildren<AttributedLabel*>())
        if (label->plainText() == text) return true;
    return false;
}

// The card is complete as soon as the pane is constructed: there is no host, no refresh and no
// window here.
TEST_F(SettingsPaneTest, InAppBrowserCardNamesDetectedAppsOrSaysNone) {
    const QString none = "None of the apps we know that do this are installed on this computer.";
    {
        SettingsPane pane(services());
        EXPECT_TRUE(showsText(&pane, none));
    }
    auto withApps = services();
    // Replaced before the pane is built, since the constructor is what reads the list in this
    // test.
    withApps.inAppBrowsers = [] {
        // The third value selects the wording: true gives "opens links in its own browser", false
        // the milder "can open links in its own viewer".
        InAppBrowserApp slack{"Slack", {"com.slack.Slack"}, true, "Turn off Preferences › Open links in Slack."};
        InAppBrowserApp notes{"Notes", {"org.example.Notes"}, false, "Turn off its viewer."};
        return std::vector<InAppBrowserApp>{slack, notes};
    };
    SettingsPane pane(withApps);
    EXPECT_FALSE(showsText(&pane, none));
    EXPECT_TRUE(showsText(&pane, "Slack opens links in its own browser."));
    EXPECT_TRUE(showsText(&pane, "Notes can open links in its own viewer."));
    EXPECT_TRUE(showsText(&pane, "Turn off its viewer."));
}

}  // namespace
}  // namespace gw
