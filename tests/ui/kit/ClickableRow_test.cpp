// The clickable row: its click by pointer and keys, its context actions, and the focus ring that
// only keyboard focus (or a key after a click) shows.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/ClickableRow.h"

namespace gw {
namespace {

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

TEST(ClickableRow, RunsItsClickAndShowsItsContextActions) {
    test::kitApp();
    int clicks = 0;
    std::vector<int> chosen;
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* row = new ClickableRow(new QWidget, [&] { ++clicks; });
    auto* other = new ClickableRow(new QWidget, [] {});
    layout->addWidget(other);
    layout->addWidget(row);
    test::showActive(holder);

    EXPECT_EQ(row->makeContextMenu(), nullptr);  // the inherited menu
    row->contextActions = {{"Open in Activity", [&] { chosen.push_back(0); }},
                           {"Copy Domain", [&] { chosen.push_back(1); }}};
    std::unique_ptr<QMenu> menu(row->makeContextMenu());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Open in Activity");
    EXPECT_EQ(menu->actions()[1]->text(), "Copy Domain");
    menu->actions()[1]->trigger();
    EXPECT_EQ(chosen, std::vector<int>{1});

    // A click never shows the ring; keyboard focus does, and so does a key after a click.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    row->setFocus(Qt::MouseFocusReason);
    QApplication::sendEvent(row, &down);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(row->showsFocusRing());
    press(row, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(row->showsFocusRing());
    other->setFocus(Qt::MouseFocusReason);
    row->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(row->showsFocusRing());
    press(row, Qt::Key_Return);
    press(row, Qt::Key_A);
    EXPECT_EQ(clicks, 3);
}

}  // namespace
}  // namespace gw
