// Alerts: button order, Return and Escape, accessory, modality, plain texts; scripted presenters.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>

#include <optional>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/Alerts.h"

namespace gw {
namespace {

// Checks alert dialogs from the outside, by sending keys and clicks and collecting the button
// indexes that the answered signal reports. The tests build on one sample alert in which button 0
// removes and button 1 cancels, so the number received shows which button was answered. The last
// test swaps the presenters held by Dialogs for scripted ones, which answer without a user. Those
// presenters are shared beyond the test, so it takes them out again at the end.
class AlertsTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed, so this runs ahead
    // of each test body.
    void SetUp() override { test::kitApp(); }

    static Alert destructive() {
        Alert alert;
        alert.style = Alert::Style::critical;
        alert.message = QStringLiteral("Remove all trusted sites?");
        // The tags are deliberate: they let a test tell plain text from rendered markup.
        alert.informativeText = QStringLiteral("<b>This</b> cannot be undone.");
        // A button's position in this list is the index it answers with: 0 for Remove All, 1 for
        // Cancel.
        alert.buttons = {QStringLiteral("Remove All"), QStringLiteral("Cancel")};
        alert.returnButton = 1;  // Return answers Cancel
        alert.escapeButton = 1;
        return alert;
    }
    static void key(QWidget& target, int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        // Delivers the event directly, without needing keyboard focus, and returns once it has
        // been handled, so the caller can check the answers on the next line. The event may live
        // on the stack because sendEvent does not take ownership.
        QApplication::sendEvent(&target, &press);
    }
};

TEST_F(AlertsTest, FirstButtonIsRightmostAndKeysAnswerTheNamedButtons) {
    QWidget parent;
    parent.resize(400, 300);
    test::showActive(parent);
    AlertDialog dialog(destructive(), &parent);
    std::vector<int> answers;
    QObject::connect(&dialog, &AlertDialog::answered, [&](int index) { answers.push_back(index); });
    dialog.show();
    // Lets pending layout work finish before the button positions are read.
    QApplication::processEvents();

    ASSERT_EQ(dialog.buttons().size(), 2u);
    EXPECT_EQ(dialog.buttons()[0]->text(), QStringLiteral("Remove All"));
    EXPECT_GT(dialog.buttons()[0]->geometry().x(), dialog.buttons()[1]->geometry().x());
    // The emphasis follows returnButton, not the order: the first button stays quiet because
    // Return answers the second.
    EXPECT_EQ(dialog.buttons()[0]->style(), PillButton::Style::quiet);
    EXPECT_EQ(dialog.buttons()[1]->style(), PillButton::Style::primary) << "the button Return answers";
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);

    // The informative text is plain: its markup shows as written.
    bool foundPlain = false;
    // The label is found by its text. The flag is needed because without a match the format check
    // inside the loop would never run and the test would pass unnoticed.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<b>This</b> cannot be undone.")) {
            foundPlain = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(foundPlain);

    key(dialog, Qt::Key_Return);
    key(dialog, Qt::Key_Return);  // answered once only
    EXPECT_EQ(answers, std::vector<int>{1});
}

// With neither key assigned, the dialog can be left only through a button; a second dialog that
// keeps its escape button shows the contrast.
TEST_F(AlertsTest, EscapeAndCloseNeedAnEscapeButton) {
    Alert alert = destructive();
    alert.escapeButton.reset();
    alert.returnButton.reset();
    alert.modality = Alert::Modality::application;
    AlertDialog dialog(alert);
    std::vector<int> answers;
    QObject::connect(&dialog, &AlertDialog::answered, [&](int index) { answers.push_back(index); });
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);

    key(dialog, Qt::Key_Escape);
    key(dialog, Qt::Key_Return);
    // QWidget::close returns false when the close event is refused, so the dialog stays open and
    // reports no answer.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(dialog.isVisible());

    // A click still answers with its own index, 0, and hides the dialog.
    dialog.buttons()[0]->click();
    EXPECT_EQ(answers, std::vector<int>{0});
    EXPECT_FALSE(dialog.isVisible());

    AlertDialog cancellable(destructive());
    std::vector<int> escaped;
    QObject::connect(&cancellable, &AlertDialog::answered, [&](int index) { escaped.push_back(index); });
    cancellable.show();
    key(cancellable, Qt::Key_Escape);
    EXPECT_EQ(escaped, std::vector<int>{1});
}

TEST_F(AlertsTest, AccessoryIsShownInTheAlert) {
    Alert alert = destructive();
    auto* accessory = new QCheckBox(QStringLiteral("Don’t ask again"));
    alert.accessory = accessory;
    AlertDialog dialog(alert);
    // Being a child of the dialog also settles ownership: Qt deletes the check box together with
    // its parent, so the test does not.
    EXPECT_EQ(accessory->parentWidget(), &dialog);
}

// Untitled, the window manager would show the application name: the desktop ID.
TEST_F(AlertsTest, TheTitleBarNamesTheProduct) {
    AlertDialog dialog(destructive());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Glintwatch"));
}

TEST_F(AlertsTest, ScriptedPresentersAnswerAtOnceAndRecord) {
    auto alerts = std::make_shared<ScriptedAlertPresenter>();
    // One scripted answer for two alerts: the first gets 0, and the second, with the script used
    // up, gets the sample's Return button, 1.
    alerts->script({0});
    Dialogs::setAlerts(alerts);
    std::vector<int> answers;
    Dialogs::alerts().present(destructive(), nullptr, [&](int index) { answers.push_back(index); });
    Dialogs::alerts().present(destructive(), nullptr, [&](int index) { answers.push_back(index); });
    EXPECT_EQ(answers, (std::vector<int>{0, 1}));  // then the Return button
    ASSERT_EQ(alerts->presented().size(), 2u);
    EXPECT_EQ(alerts->presented()[0].alert.message, QStringLiteral("Remove all trusted sites?"));

    auto saves = std::make_shared<ScriptedSavePanel>();
    // Again one entry for two requests. The first receives the path, the second an empty optional,
    // which is how a caller learns that no file was chosen.
    saves->script({std::filesystem::path("/tmp/report.json")});
    Dialogs::setSavePanel(saves);
    SaveRequest request;
    request.suggestedName = QStringLiteral("Glintwatch-Flight-Check-report.json");
    std::vector<std::optional<std::filesystem::path>> chosen;
    Dialogs::savePanel().present(request, nullptr, [&](auto path) { chosen.push_back(path); });
    Dialogs::savePanel().present(request, nullptr, [&](auto path) { chosen.push_back(path); });
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], std::filesystem::path("/tmp/report.json"));
    EXPECT_FALSE(chosen[1].has_value());
    EXPECT_EQ(saves->presented()[0].suggestedName, request.suggestedName);

    // Removes the scripted presenters so that later tests in the same process do not get their
    // answers.
    Dialogs::setAlerts(nullptr);
    Dialogs::setSavePanel(nullptr);
}

}  // namespace
}  // namespace gw
