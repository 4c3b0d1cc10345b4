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
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ActivityPane.h"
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

// On Linux a list's own name is the item it shows: it is named by the label it is linked to.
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
