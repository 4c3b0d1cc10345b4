// Selectable rows (keys, focus ring, accessibility), pane tables (delete keys, copy, header) and the
// destructive confirmation.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <optional>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/DestructiveConfirmation.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/SelectableRowView.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

class RecordingRow : public SelectableRowView {
public:
    bool isSelected() const override { return selected; }
    void activate() override { ++activations; }
    void move(int step) override { moves.push_back(step); }
    int activations = 0;
    std::vector<int> moves;
    bool selected = false;
};

// Makes the application before any widget member of a fixture.
struct ApplicationFirst {
    ApplicationFirst() { test::kitApp(); }
};

void key(QWidget& target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(&target, &press);
}

class RowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::controlAppearance();
        layout_ = new QVBoxLayout(&window_);
        first_ = new RecordingRow;
        row_ = new RecordingRow;
        for (RecordingRow* row : {first_, row_}) {
            row->setFixedSize(200, 32);
            layout_->addWidget(row);
        }
        test::showActive(window_);
    }

    ApplicationFirst app_;
    QWidget window_;
    QVBoxLayout* layout_ = nullptr;
    RecordingRow* first_ = nullptr;
    RecordingRow* row_ = nullptr;
};

TEST_F(RowsTest, KeysActivateAndMoveByOne) {
    row_->setFocus(Qt::TabFocusReason);
    const std::pair<int, int> moves[] = {
        {Qt::Key_Up, -1}, {Qt::Key_Left, -1}, {Qt::Key_Down, +1}, {Qt::Key_Right, +1}};
    for (const auto& [code, step] : moves) {
        row_->moves.clear();
        key(*row_, code);
        EXPECT_EQ(row_->moves, std::vector<int>{step}) << code;
    }
    for (int code : {int(Qt::Key_Return), int(Qt::Key_Space)}) key(*row_, code);
    key(*row_, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(row_->activations, 3);
    // Other keys are left to the usual handling.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    other.setAccepted(true);
    QApplication::sendEvent(row_, &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_EQ(row_->activations, 3);
}

TEST_F(RowsTest, ClickFocusesWithoutRingUntilAKeyIsPressed) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), row_->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row_, &press);
    EXPECT_TRUE(row_->hasFocus());
    EXPECT_FALSE(row_->isKeyFocused());
    EXPECT_EQ(row_->activations, 1);
    key(*row_, Qt::Key_Down);
    EXPECT_TRUE(row_->isKeyFocused());
    EXPECT_EQ(row_->moves, std::vector<int>{1});

    // Tabbing in shows the ring at once; leaving removes it.
    first_->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first_->isKeyFocused());
    EXPECT_FALSE(row_->isKeyFocused());
    row_->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(row_->isKeyFocused());
    EXPECT_FALSE(first_->isKeyFocused());
}

TEST_F(RowsTest, FocusRingIsDrawnOnlyWhenKeyFocused) {
    class RingRow : public RecordingRow {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.fillRect(rect(), Qt::white);
            drawFocusRing(painter, 7);
        }
    };
    auto* ring = new RingRow;
    ring->setFixedSize(200, 32);
    layout_->addWidget(ring);
    QApplication::processEvents();
    ring->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(ring->grab().toImage().pixelColor(100, 2), QColor(Qt::white));
    ring->setFocus(Qt::OtherFocusReason);
    key(*ring, Qt::Key_Down);
    const QColor drawn = ring->grab().toImage().pixelColor(100, 2);
    const QColor accent = Theme::accent.color();
    EXPECT_NEAR(drawn.blue(), accent.blue(), 40);
    EXPECT_LT(drawn.red(), 128);
}

TEST_F(RowsTest, RowIsARadioButtonWithItsStateAndPressActivates) {
    row_->setAccessibleName(QStringLiteral("History"));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(row_);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::RadioButton);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("History"));
    EXPECT_TRUE(access->state().checkable);
    EXPECT_FALSE(access->state().checked);
    row_->selected = true;
    EXPECT_TRUE(access->state().checked);
    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(row_->activations, 1);
}

class PaneTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::controlAppearance();
        model_ = new QStandardItemModel(0, 2, &table_);
        model_->setHorizontalHeaderLabels({QStringLiteral("Site"), QStringLiteral("When")});
        for (const char* site : {"example.com", "example.org", "example.net"})
            model_->appendRow({new QStandardItem(QString::fromLatin1(site)), new QStandardItem(QStringLiteral("now"))});
        table_.setModel(model_);
        table_.resize(400, 200);
        test::showActive(table_);
        table_.setFocus();
    }
    void selectRow(int row) {
        table_.selectionModel()->select(model_->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    ApplicationFirst app_;
    PaneTableView table_;
    QStandardItemModel* model_ = nullptr;
};

TEST_F(PaneTableTest, DeleteKeysRunTheCallbackOnlyWithASelectionAndACallback) {
    int deletions = 0;
    // No callback, with a selection: nothing of the table's own.
    selectRow(0);
    key(table_, Qt::Key_Delete);
    EXPECT_EQ(deletions, 0);

    table_.onDeleteSelection = [&] { ++deletions; };
    table_.selectionModel()->clearSelection();
    key(table_, Qt::Key_Delete);
    key(table_, Qt::Key_Backspace);
    EXPECT_EQ(deletions, 0);

    selectRow(1);
    for (int code : {int(Qt::Key_Delete), int(Qt::Key_Backspace)}) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        press.setAccepted(false);
        QApplication::sendEvent(&table_, &press);
        EXPECT_TRUE(press.isAccepted());
    }
    EXPECT_EQ(deletions, 2);
}

TEST_F(PaneTableTest, CopyIsAvailableOnlyWithTextAndPutsItOnTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    std::optional<QString> answer = QStringLiteral("example.org");
    EXPECT_FALSE(table_.canCopy());  // no callback, no selection

    table_.copyableSelection = [&] { return answer; };
    EXPECT_FALSE(table_.canCopy());  // no selection
    selectRow(1);
    answer.reset();
    EXPECT_FALSE(table_.canCopy());
    key(table_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));  // not even the current cell

    answer = QStringLiteral("example.org");
    EXPECT_TRUE(table_.canCopy());
    key(table_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("example.org"));
    answer = QStringLiteral("example.net");
    table_.copy();
    EXPECT_EQ(clipboard->text(), QStringLiteral("example.net"));
}

TEST_F(PaneTableTest, HeaderPaintsRaisedGroundRuleAndInsetTitles) {
    PaneTableHeaderView* header = table_.paneHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(PaneTableHeaderCell::titleRect(QRectF(100, 0, 120, 28)).x(), 108);
    EXPECT_EQ(PaneTableHeaderCell::titleRect(QRectF(100, 0, 120, 28)).width(), 104);
    EXPECT_EQ(PaneTableHeaderCell::titleRect(QRectF(0, 0, 10, 28)).width(), 0);
    EXPECT_NEAR(Fonts::pixels(PaneTableHeaderCell::titleFont()), 13, 1e-9);
    EXPECT_EQ(PaneTableHeaderCell::titleFont().weight(), QFont::Medium);

    const QImage image = header->grab().toImage();
    const QColor raised = Theme::groundRaised.color();
    const QColor rule = Theme::line.color();
    EXPECT_EQ(image.pixelColor(image.width() - 3, 2), raised);
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 1), rule);
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 2), raised);
}

TEST(DestructiveConfirmationTest, DestructiveFirstCancelSecondAndReturnAnswersCancel) {
    test::kitApp();
    ScriptedAlertPresenter presenter;
    QWidget window;
    std::vector<bool> answers;
    const auto record = [&](bool destroy) { answers.push_back(destroy); };
    confirmDestructive(QStringLiteral("Clear history?"), QStringLiteral("This cannot be undone."),
                       QStringLiteral("Clear History"), QStringLiteral("Cancel"), &window, record, presenter);
    ASSERT_EQ(presenter.presented().size(), 1u);
    const Alert& alert = presenter.presented()[0].alert;
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Clear History"), QStringLiteral("Cancel")}));
    EXPECT_EQ(alert.returnButton, 1);
    EXPECT_EQ(alert.escapeButton, 1);
    EXPECT_EQ(alert.modality, Alert::Modality::window);
    EXPECT_EQ(presenter.presented()[0].parent, &window);
    EXPECT_EQ(alert.message, QStringLiteral("Clear history?"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("This cannot be undone."));

    presenter.script({0});
    confirmDestructive(QStringLiteral("Reset?"), QString(), QStringLiteral("Reset"), QStringLiteral("Cancel"), nullptr,
                       record, presenter);
    EXPECT_EQ(presenter.presented()[1].alert.modality, Alert::Modality::application);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));

    // The real alert: Return answers Cancel.
    AlertDialog dialog(destructiveConfirmation(QStringLiteral("Clear history?"), QString(),
                                               QStringLiteral("Clear History"), QStringLiteral("Cancel"), false));
    int answered = -1;
    QObject::connect(&dialog, &AlertDialog::answered, [&](int index) { answered = index; });
    dialog.show();
    key(dialog, Qt::Key_Return);
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace gw
