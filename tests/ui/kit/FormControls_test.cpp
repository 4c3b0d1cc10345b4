// Form controls: the clean text field, search field and dropdown, form rows and the subtle
// selection.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/CleanFieldStyle.h"
#include "ui/kit/CleanSearchField.h"
#include "ui/kit/CleanTextField.h"
#include "ui/kit/FormRow.h"
#include "ui/kit/PillButton.h"
#include "ui/kit/SubtleSelectionRowView.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

// Holds the form controls to exact sizes, positions, colours and focus states. Geometry is read
// either from static functions that take a plain rectangle or from live widgets, and painting is
// read back from the pixels of an image. The tests that move focus or open a list first put their
// controls in a window and pass it to showActive, then run the event loop after a change so that
// pending events are handled before the values are read. The fixture holds no state, so what the
// tests share is the appearance set before each of them and the pinned-height helper.
class FormControlsTest : public ::testing::Test {
protected:
    void SetUp() override { test::controlAppearance(); }
};

// The fixed height a view is pinned to, when min and max agree.
int pinnedHeight(const QWidget& view) {
    // Not fatal: when the limits disagree this reports it and the caller still compares the
    // maximum, so one wrong control can give two failures.
    EXPECT_EQ(view.minimumHeight(), view.maximumHeight());
    return view.maximumHeight();
}

TEST_F(FormControlsTest, FormRowGivesEveryControlItsHeightIncludingOnesAddedLater) {
    auto* field = new CleanTextField;
    EXPECT_EQ(field->sizeHint().height(), 44);
    // The field asks for 44 by itself, so reading 36 afterwards proves that the row's height wins
    // over the control's own.
    FormRow row({field}, 36, 8);
    EXPECT_EQ(row.controlHeight(), 36);
    EXPECT_EQ(pinnedHeight(*field), 36);

    auto* later = new CleanTextField;
    // Built at 32 on purpose: the row has to raise the pill's own height as well as its limits,
    // which is why pillHeight and sizeHint are checked below too.
    auto* pill = new PillButton(QStringLiteral("Export"), PillButton::Style::quiet, 32);
    auto* search = new CleanSearchField;
    auto* dropdown = new CleanDropdown;
    row.addArrangedView(pill);
    // Index 0 puts this one before the field given to the constructor, so insertion is tested
    // apart from appending.
    row.insertArrangedView(later, 0);
    row.addArrangedView(search);
    row.addArrangedView(dropdown);
    EXPECT_EQ(pill->pillHeight(), 36);
    EXPECT_EQ(pill->sizeHint().height(), 36);
    // The element type is spelled out because the pointers are of different classes and no common
    // type would be deduced.
    for (QWidget* view : std::initializer_list<QWidget*>{later, pill, search, dropdown})
        EXPECT_EQ(pinnedHeight(*view), 36) << view->metaObject()->className();
    EXPECT_EQ(row.row()->indexOf(later), 0);
    EXPECT_EQ(row.row()->spacing(), 8);

    // A row of 60 is taller than the controls, so one that could stretch would show it. Centred, a
    // control of 36 covers y 12 to 47, and its centre rounds down to 29, the same as the row's.
    row.resize(900, 60);
    row.show();
    QApplication::processEvents();
    for (QWidget* view : std::initializer_list<QWidget*>{field, later, pill, search, dropdown}) {
        EXPECT_EQ(view->height(), 36) << view->metaObject()->className();
        EXPECT_EQ(view->geometry().center().y(), row.rect().center().y()) << view->metaObject()->className();
    }
}

TEST_F(FormControlsTest, PinningTwiceLeavesOneHeight) {
    CleanTextField field;
    FormRowHeight::pin(&field, 36);
    // The second height is larger than the first, so a pin that left the old maximum of 36 in
    // place would fail here.
    FormRowHeight::pin(&field, 40);
    EXPECT_EQ(pinnedHeight(field), 40);
    // Width limits are not touched.
    EXPECT_EQ(field.minimumWidth(), 0);
    // QWIDGETSIZE_MAX is Qt's default maximum, meaning that no limit was set.
    EXPECT_EQ(field.maximumWidth(), QWIDGETSIZE_MAX);
}

TEST_F(FormControlsTest, SearchFieldPlacesItsPartsAsMeasured) {
    const QFont font = Fonts::system(13.5);
    const double line = QFontMetricsF(font).height();
    CleanSearchField::Parts empty = CleanSearchField::partsIn(QRectF(0, 0, 300, 36), false, font);
    EXPECT_EQ(empty.magnifier, QRectF(14, 10, 16, 16));
    // The clear button mirrors the magnifier: 14 from the right edge plus its own 16 makes 30.
    EXPECT_EQ(empty.clear, QRectF(300 - 30, 10, 16, 16));
    EXPECT_DOUBLE_EQ(empty.textBox.x(), 38);
    // Without text the box runs from 38 (14 + 16 + a gap of 8) to 14 before the right edge, which
    // takes 52 from the width.
    EXPECT_DOUBLE_EQ(empty.textBox.width(), 300 - 52);
    EXPECT_DOUBLE_EQ(empty.textBox.height(), line);
    EXPECT_DOUBLE_EQ(empty.textBox.y(), std::round((36 - line) / 2));
    CleanSearchField::Parts typed = CleanSearchField::partsIn(QRectF(0, 0, 300, 36), true, font);
    // With text the clear button needs room as well, so 38 goes from both sides: 300 - 76 = 224.
    // In a field 50 wide the same sum would give -26, hence the clamp to 0 tested next.
    EXPECT_DOUBLE_EQ(typed.textBox.width(), 300 - 76);
    // Never below zero; the text box is never taller than the field.
    EXPECT_DOUBLE_EQ(CleanSearchField::partsIn(QRectF(0, 0, 50, 36), true, font).textBox.width(), 0);
    EXPECT_DOUBLE_EQ(CleanSearchField::partsIn(QRectF(0, 0, 300, 10), false, font).textBox.height(), 10);
    // (37 − 16) / 2 = 10.5 rounds away from zero.
    EXPECT_DOUBLE_EQ(CleanSearchField::partsIn(QRectF(0, 0, 300, 37), false, font).magnifier.y(), 11);

    // The field lays its text out in that box, and clears on a click on the clear button.
    CleanSearchField field;
    EXPECT_EQ(field.sizeHint().height(), 36);
    field.resize(300, 36);
    EXPECT_EQ(field.textMargins().left(), 38);
    EXPECT_EQ(field.textMargins().right(), 14);
    field.setText(QStringLiteral("example"));
    EXPECT_EQ(field.textMargins().right(), 38);
    // The clear button covers x 270 to 286 and y 10 to 26 in a field of 300 by 36, so (278, 18) is
    // its middle.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(278, 18), QPointF(278, 18), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&field, &click);
    EXPECT_TRUE(field.text().isEmpty());
    // Clearing by click must also give the button's room back to the text, from 38 to 14.
    EXPECT_EQ(field.textMargins().right(), 14);
}

TEST_F(FormControlsTest, TextFieldLeadingSymbolMakesRoomAndUnknownNamesRemoveIt) {
    CleanTextField field;
    EXPECT_EQ(field.textMargins().left(), 14);
    field.setLeadingSymbol(QStringLiteral("link"));
    // A glyph of 13 and a gap of 8 make 21, which is added to the plain left margin of 14 to give
    // 35.
    EXPECT_EQ(field.leadingGlyph(), 13 + 8);
    EXPECT_EQ(field.textMargins().left(), 14 + 21);
    EXPECT_EQ(field.textMargins().right(), 14);
    field.setLeadingSymbol(std::nullopt);
    EXPECT_EQ(field.leadingGlyph(), 0);
    EXPECT_EQ(field.textMargins().left(), 14);
    // A known symbol is set first, so that the unknown name has something to remove; on an empty
    // field the checks would pass even if the call did nothing.
    field.setLeadingSymbol(QStringLiteral("link"));
    field.setLeadingSymbol(QStringLiteral("no.such.symbol"));
    EXPECT_FALSE(field.leadingSymbol());
    EXPECT_EQ(field.textMargins().left(), 14);
    // The symbol is painted, not a child view.
    EXPECT_TRUE(field.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() <= 1);
}

TEST_F(FormControlsTest, FocusedFieldsShowTheAccentOutlineUntilEditingEnds) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new CleanTextField;
    auto* search = new CleanSearchField;
    auto* other = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(search);
    layout->addWidget(other);
    test::showActive(window);

    field->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(field->focused());
    EXPECT_EQ(CleanFieldStyle::borderColor(true), Theme::accent);
    EXPECT_EQ(CleanFieldStyle::borderWidth(true), 2);
    EXPECT_EQ(CleanFieldStyle::borderWidth(false), 1);
    // Leaving for a popup (a context menu) does not end editing.
    QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
    // The event is sent by hand, so the field gets a focus-out with the popup reason while the
    // application's focus stays where it was. The move to the search field below is then a real
    // loss of focus.
    QApplication::sendEvent(field, &popupOut);
    EXPECT_TRUE(field->focused());

    search->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(field->focused());
    EXPECT_TRUE(search->focused());
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(search->focused());

    // The outline's colour is painted at the edge: accent while focused.
    field->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage image = field->grab().toImage();
    // The middle of the top edge is away from the corners, so the sample falls on the straight
    // part of the outline. The tolerance of 3 per channel leaves room for small rendering
    // differences.
    const QColor edge = image.pixelColor(field->width() / 2, 0);
    const QColor accent = Theme::accent.color();
    EXPECT_NEAR(edge.red(), accent.red(), 3);
    EXPECT_NEAR(edge.green(), accent.green(), 3);
    EXPECT_NEAR(edge.blue(), accent.blue(), 3);
}

TEST_F(FormControlsTest, DropdownFollowsItsPopUpsFocusAndPlacesItsChevron) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* dropdown = new CleanDropdown;
    dropdown->popup()->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    auto* other = new QLineEdit;
    layout->addWidget(dropdown);
    layout->addWidget(other);
    window.resize(300, 120);
    test::showActive(window);

    EXPECT_EQ(dropdown->height(), 36);
    const QRect chevron = dropdown->chevronRect();
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge
    // itself.
    EXPECT_EQ(chevron.right() + 1, dropdown->width() - 14);
    EXPECT_EQ(chevron.center().y(), dropdown->rect().center().y());
    EXPECT_EQ(dropdown->popup()->geometry().left(), 6);
    EXPECT_EQ(dropdown->popup()->geometry().right() + 1, chevron.left() - 6);

    dropdown->popup()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(dropdown->focused());
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(dropdown->focused());

    // A pop-up that outlives its dropdown calls nothing.
    CleanDropdownPopUp* popup = dropdown->popup();
    // Moving the pop-up to the window keeps it from being deleted as a child of the dropdown.
    // Changing the parent also hides it, which is why it is shown again before it takes focus.
    // Passing means getting through the focus change without a crash.
    popup->setParent(&window);
    delete dropdown;
    popup->show();
    popup->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    SUCCEED();
}

// The open list is as wide as the field the user sees, chevron included, and starts at its edge.
TEST_F(FormControlsTest, DropdownListOpensAsWideAsTheField) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* dropdown = new CleanDropdown;
    dropdown->popup()->addItems({QStringLiteral("Last 7 days"), QStringLiteral("Last 30 days")});
    dropdown->setFixedWidth(240);
    layout->addWidget(dropdown);
    layout->addStretch(1);
    window.resize(320, 200);
    test::showActive(window);

    dropdown->popup()->showPopup();
    QApplication::processEvents();
    QWidget* list = dropdown->popup()->view()->window();
    // A list that still belonged to the form's window would make the width and position checks
    // below measure the wrong widget, so this stops the test.
    ASSERT_NE(list, &window);
    ASSERT_TRUE(list->isVisible());
    // At least as wide, not equal: longer items may widen the list.
    EXPECT_GE(list->width(), dropdown->width());
    // A top-level widget's geometry is in screen coordinates, so the dropdown's left edge is
    // mapped to them before comparing.
    EXPECT_EQ(list->geometry().left(), dropdown->mapToGlobal(QPoint(0, 0)).x());
    dropdown->popup()->hidePopup();
}

TEST_F(FormControlsTest, SubtleSelectionIsInsetAndNeverEmphasized) {
    // The inset is 6 at the sides and 2 above and below: 200 - 12 = 188 and 30 - 4 = 26.
    EXPECT_EQ(SubtleSelectionRowView::selectionRect(QRectF(0, 0, 200, 30)), QRectF(6, 2, 188, 26));
    EXPECT_FALSE(SubtleSelectionRowView::isEmphasized());
    QImage image(200, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        SubtleSelectionRowView::paint(painter, QRectF(0, 0, 200, 30), true);
    }
    // x = 3 lies within the inset of 6, so the white fill must still show there.
    EXPECT_EQ(image.pixelColor(3, 15), QColor(Qt::white));
    const QColor inside = image.pixelColor(100, 15);
    const QColor accent = Theme::accent.color();
    // The selection is the accent at 13% over white: an accent channel of 0 would give 222, and
    // one of 255 would stay 255.
    EXPECT_NEAR(inside.blue(), std::lround(255 * 0.87 + accent.blue() * 0.13), 2);
    EXPECT_NEAR(inside.red(), std::lround(255 * 0.87 + accent.red() * 0.13), 2);
    QImage unselected(200, 30, QImage::Format_ARGB32);
    unselected.fill(Qt::white);
    {
        QPainter painter(&unselected);
        SubtleSelectionRowView::paint(painter, QRectF(0, 0, 200, 30), false);
    }
    EXPECT_EQ(unselected.pixelColor(100, 15), QColor(Qt::white));
}

}  // namespace
}  // namespace gw
