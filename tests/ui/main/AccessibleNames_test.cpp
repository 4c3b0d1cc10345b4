// What assistive technology reads, through Qt's accessibility interface (the one the AT-SPI bridge
// serves): every control is named by the label the user sees, values are read and not only their
// labels, decorations are not read, and an alert's focus is on the button Return answers.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QPlainTextEdit>

#include <memory>

#include "stores/Activity.h"
#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/NotePanel.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ActivityPane.h"
#include "ui/main/DashboardPane.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"
#include "ui/review/SelectableText.h"
#include "ui/setup/ProblemReportView.h"
#include "ui/setup/Uninstaller.h"

namespace gw {
namespace {

QAccessibleInterface* accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

QString name(QObject* object) {
    QAccessibleInterface* node = accessible(object);
    return node ? node->text(QAccessible::Name) : QString();
}

QString description(QObject* object) {
    QAccessibleInterface* node = accessible(object);
    return node ? node->text(QAccessible::Description) : QString();
}

// The names of what labels the object (the Label relation a screen reader follows).
QStringList labels(QObject* object) {
    QStringList found;
    QAccessibleInterface* node = accessible(object);
    if (node == nullptr) return found;
    for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
        if (label != nullptr) found << label->text(QAccessible::Name);
    }
    return found;
}

SettingsPane::Services services() {
    SettingsPane::Services services;
    services.installedBrowsers = [] {
        return std::vector<Interception::Browser>{{"firefox", "Firefox", {}}, {"chromium", "Chromium", {}}};
    };
    services.localizations = [] { return std::vector<std::string>{"en", "de"}; };
    services.notificationServiceQuery = [](std::function<void(bool)> done) { done(true); };
    services.revealFile = [](const std::filesystem::path&) {};
    services.uninstall = [] {};
    services.shortVersion = "0.1.0";
    services.buildNumber = "1";
    return services;
}

class AccessibleNames : public ::testing::Test {
protected:
    void SetUp() override { test::kitApp(); }
};

QString value(QObject* object) {
    QAccessibleInterface* node = accessible(object);
    return node ? node->text(QAccessible::Value) : QString();
}

// A list is named by the label it is linked to, and read with the item it shows as its value.
TEST_F(AccessibleNames, SettingsDropdownsAreLinkedToTheirLabels) {
    test::MainTestHost host;
    SettingsPane pane(services());
    pane.setHost(&host);
    pane.resize(900, 700);
    pane.refresh();
    const std::pair<CleanDropdown*, QString> rows[] = {
        {pane.appearancePopup(), "Appearance"},
        {pane.languagePopup(), "Language"},
        {pane.browserPopup(), "Open links with"},
    };
    for (const auto& [dropdown, label] : rows) {
        ASSERT_NE(dropdown, nullptr) << label.toStdString();
        EXPECT_EQ(labels(dropdown->popup()), QStringList{label}) << label.toStdString();
        EXPECT_FALSE(description(dropdown->popup()).isEmpty()) << "what the list is for: " << label.toStdString();
    }
    EXPECT_EQ(description(pane.appearancePopup()->popup()), "Choose light or dark appearance");
}

// Activity's retention list and the Dashboard's range list are named by their captions, not
// only by the value they show.
TEST_F(AccessibleNames, PaneDropdownsAreLinkedToTheirCaptions) {
    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->select(MainSection::activity);
    main->show();
    main->select(MainSection::dashboard);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    auto* activity = dynamic_cast<ActivityPane*>(main->cachedPane(MainSection::activity));
    auto* dashboard = dynamic_cast<DashboardPane*>(main->cachedPane(MainSection::dashboard));
    ASSERT_NE(activity, nullptr);
    ASSERT_NE(dashboard, nullptr);
    ASSERT_NE(dashboard->rangeDropdown(), nullptr);
    const std::pair<CleanDropdown*, QString> lists[] = {
        {activity->retentionPopup(), "Keep history"},
        {dashboard->rangeDropdown(), "Statistics range"},
    };
    for (const auto& [dropdown, caption] : lists) {
        EXPECT_EQ(labels(dropdown->popup()), QStringList{caption}) << caption.toStdString();
    }
}

// Every list is announced by what it is for and then by what it shows: its accessible name is its
// caption, its value the item (or the placeholder) it shows, in the Settings, Activity and the
// Dashboard alike.
TEST_F(AccessibleNames, EveryDropdownIsNamedByItsCaptionAndValuedByItsItem) {
    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->select(MainSection::activity);
    main->show();
    main->select(MainSection::dashboard);
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    auto* activity = dynamic_cast<ActivityPane*>(main->cachedPane(MainSection::activity));
    auto* dashboard = dynamic_cast<DashboardPane*>(main->cachedPane(MainSection::dashboard));
    ASSERT_NE(activity, nullptr);
    ASSERT_NE(dashboard, nullptr);
    test::MainTestHost settingsHost;
    SettingsPane settings(services());
    settings.setHost(&settingsHost);
    settings.resize(900, 700);
    settings.refresh();
    struct Case {
        CleanDropdown* dropdown;
        QString caption;
    };
    const Case cases[] = {
        {settings.browserPopup(), "Open links with"}, {settings.appearancePopup(), "Appearance"},
        {settings.languagePopup(), "Language"},       {settings.retentionPopup(), "Keep history"},
        {settings.logLevelPopup(), "Log detail"},     {activity->retentionPopup(), "Keep history"},
        {dashboard->rangeDropdown(), "Statistics range"},
    };
    for (const Case& item : cases) {
        ASSERT_NE(item.dropdown, nullptr) << item.caption.toStdString();
        CleanDropdownPopUp* list = item.dropdown->popup();
        ASSERT_NE(accessible(list), nullptr);
        EXPECT_EQ(accessible(list)->role(), QAccessible::ComboBox) << item.caption.toStdString();
        EXPECT_EQ(name(list), item.caption) << "announced by what it is for, not by \"" << list->shownText().toStdString()
                                            << "\"";
        EXPECT_FALSE(list->shownText().isEmpty()) << item.caption.toStdString();
        EXPECT_EQ(value(list), list->shownText()) << item.caption.toStdString();
    }
    // A new choice is the new value; the name stays.
    CleanDropdownPopUp* appearance = settings.appearancePopup()->popup();
    appearance->setCurrentIndex(2);
    EXPECT_EQ(name(appearance), "Appearance");
    EXPECT_EQ(value(appearance), "Dark");
}

// Texts read one after another each end with one full stop: a title that ends with its own is
// not given a second (the Cloud Check pane's privacy note).
TEST_F(AccessibleNames, SentencesReadTogetherEndWithOneFullStop) {
    const std::pair<QStringList, QString> cases[] = {
        {{"Only the public registrable domain reaches Cloud Check.", "The full link stays on this computer."},
         "Only the public registrable domain reaches Cloud Check. The full link stays on this computer."},
        {{"Saved", "Nothing left to do."}, "Saved. Nothing left to do."},
        {{"Are you sure?", "It cannot be undone."}, "Are you sure? It cannot be undone."},
        {{"Checking\u2026", "Wait."}, "Checking\u2026 Wait."},
        {{"It said \u201cno.\u201d", "Then it stopped."}, "It said \u201cno.\u201d Then it stopped."},
        {{"Title ", "", "  body."}, "Title. body."},
        {{"", "Only a body."}, "Only a body."},
    };
    for (const auto& [texts, read] : cases) EXPECT_EQ(AccessibleText::sentences(texts), read) << texts.join("|").toStdString();

    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->select(MainSection::cloudCheck);
    main->show();
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    QWidget* pane = main->cachedPane(MainSection::cloudCheck);
    ASSERT_NE(pane, nullptr);
    const QList<NotePanel*> notes = pane->findChildren<NotePanel*>();
    ASSERT_FALSE(notes.isEmpty());
    for (NotePanel* note : notes) {
        const QString read = name(note);
        EXPECT_FALSE(read.contains(QStringLiteral(".."))) << read.toStdString();
        EXPECT_TRUE(read.startsWith(QStringLiteral("Only the public registrable domain reaches Cloud Check. The full link")))
            << read.toStdString();
    }
}

// The Updates rows read their values; the row's title says what the value is.
TEST_F(AccessibleNames, SettingsUpdatesValuesAreRead) {
    test::MainTestHost host;
    SettingsPane pane(services());
    pane.setHost(&host);
    pane.resize(900, 700);
    pane.refresh();
    ASSERT_NE(pane.updatesVersionLabel(), nullptr);
    EXPECT_EQ(name(pane.updatesVersionLabel()), "Version 0.1.0 (1)");
    EXPECT_EQ(description(pane.updatesVersionLabel()), "Installed version");
    EXPECT_EQ(name(pane.updatesLastCheckLabel()), "Never checked yet");
    EXPECT_EQ(description(pane.updatesLastCheckLabel()), "Last checked");
}

// The report form's fields are named by their captions; what each is for follows as description.
TEST_F(AccessibleNames, ProblemReportFieldsCarryTheirVisibleLabels) {
    const ProblemReport::Diagnostics facts = {{"app", "0.1.0 (1)"}};
    ProblemReportView form(nullptr, ProblemReport(facts, ""), ProblemReport(facts, "12:00 started"));
    form.build(QString());
    EXPECT_EQ(name(form.emailField()), "Your email");
    EXPECT_EQ(description(form.emailField()), "The email address we should reply to");
    EXPECT_EQ(name(form.descriptionView()), QString::fromUtf8("What\u2019s going on?"));
    EXPECT_EQ(description(form.descriptionView()), "Describe what is going on, in your own words");
    ASSERT_NE(form.includeLogButton(), nullptr);
    EXPECT_EQ(name(form.includeLogButton()), "Include the recent log excerpt");
}

// The Activity detail's link reads as a link, and the reasons without their bullets.
TEST_F(AccessibleNames, ActivityDetailNamesItsLinkAndReadsNoBullets) {
    test::MainTestHost host;
    ActivityPane pane;
    pane.setHost(&host);
    pane.resize(1000, 700);
    Activity::Entry entry;
    entry.id = QUuid::createUuid();
    entry.date = Activity::systemNow();
    entry.urlString = "https://paypal.com.secure-login.example/verify";
    entry.registrableDomain = "secure-login.example";
    entry.outcome = Activity::Outcome::heldWentBack;
    entry.signalTexts = {"Looks like paypal.com.", "Uses a look-alike character."};
    host.activity().record(entry);
    pane.show();
    pane.refresh();
    pane.focusEntry(entry.id);
    ASSERT_NE(pane.detailURL(), nullptr);
    EXPECT_EQ(name(pane.detailURL()), "Link");
    EXPECT_EQ(pane.detailSignals()->plainText(), "• Looks like paypal.com.\n• Uses a look-alike character.");
    EXPECT_FALSE(name(pane.detailSignals()).contains(QChar(0x2022))) << name(pane.detailSignals()).toStdString();
    EXPECT_TRUE(name(pane.detailSignals()).contains("Looks like paypal.com."));
}

// The uninstall confirmation's focus is on the button Return answers (Cancel), not on Uninstall.
TEST_F(AccessibleNames, TheUninstallConfirmationFocusesTheButtonReturnAnswers) {
    for (const bool offerExport : {false, true}) {
        const Alert alert = Uninstaller::confirmationAlert(SafeRemoval::InstallKind::userInstall, offerExport);
        AlertDialog dialog(alert);
        dialog.show();
        QApplication::processEvents();
        QAccessibleInterface* window = accessible(&dialog);
        ASSERT_NE(window, nullptr);
        QAccessibleInterface* focused = window->focusChild();
        ASSERT_NE(focused, nullptr) << "nothing reports focus";
        ASSERT_TRUE(alert.returnButton.has_value());
        EXPECT_EQ(focused->text(QAccessible::Name), alert.buttons.at(*alert.returnButton));
        EXPECT_EQ(focused->text(QAccessible::Name), "Cancel");
        dialog.hide();
    }
}

}  // namespace
}  // namespace gw
