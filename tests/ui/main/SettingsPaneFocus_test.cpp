// The settings as a keyboard user meets them: Tab from the navigation column through every tab's
// controls. Each stop is named for assistive technology and shows that it has focus; the
// navigation column is one stop (its arrows move between the tabs).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>

#include <memory>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsNavRow.h"
#include "ui/main/SettingsPane.h"

namespace gw {
namespace {

void settle(int turns = 6) {
    for (int i = 0; i < turns; ++i) QApplication::processEvents();
}

// What a screen reader says for the view: its name, or for a list (whose own name is the item it
// shows) the label it is linked to.
QString spokenName(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    if (node == nullptr) return {};
    if (qobject_cast<QComboBox*>(widget) != nullptr) {
        QStringList labels;
        for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
            if (label != nullptr) labels << label->text(QAccessible::Name);
        }
        return labels.join(QLatin1Char(' ')).trimmed();
    }
    return node->text(QAccessible::Name).trimmed();
}

QString describe(QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) name += QLatin1Char('#') + widget->objectName();
    return QStringLiteral("%1 \"%2\" %3x%4").arg(name, spokenName(widget)).arg(widget->width()).arg(widget->height());
}

// The window's pixels around the view (a focus ring may be drawn just outside it).
QImage around(QWidget* widget) {
    QWidget* window = widget->window();
    const QRect area = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).adjusted(-4, -4, 4, 4) & window->rect();
    return window->grab(area).toImage();
}

class SettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::kitApp(); }
};

TEST_F(SettingsPaneTest, EveryFocusStopHasANameAndAVisibleMark) {
    test::AllSectionsHost host;
    auto main = host.makeWindow();
    main->select(MainSection::settings);
    test::showActive(*main->window());
    main->window()->resize(1000, 700);
    settle();
    auto* pane = dynamic_cast<SettingsPane*>(main->cachedPane(MainSection::settings));
    ASSERT_NE(pane, nullptr);
    for (const QString& tab : {QStringLiteral("general"), QStringLiteral("checking"), QStringLiteral("cloudcheck"),
                               QStringLiteral("notifications"), QStringLiteral("updates"), QStringLiteral("advanced")}) {
        SCOPED_TRACE(tab.toStdString());
        pane->selectTab(tab);
        settle();
        SettingsNavRow* start = nullptr;
        for (SettingsNavRow* row : pane->navRows()) {
            if (row->tabID() == tab) start = row;
        }
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), start);

        // Tab until focus leaves the pane (or comes back round to where it started).
        std::vector<QWidget*> stops{start};
        for (int step = 0; step < 80; ++step) {
            QKeyEvent tabKey(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tabKey);
            settle(3);
            QWidget* focused = QApplication::focusWidget();
            if (focused == nullptr || focused == start || !pane->isAncestorOf(focused)) break;
            stops.push_back(focused);
        }
        ASSERT_GT(stops.size(), 1u) << "Tab reaches the tab's controls";
        int navigationStops = 0;
        for (QWidget* stop : stops) {
            if (qobject_cast<SettingsNavRow*>(stop) != nullptr) ++navigationStops;
            EXPECT_FALSE(spokenName(stop).isEmpty()) << "a stop without a name: " << describe(stop).toStdString();
            // The stop looks different with focus than without.
            stop->setFocus(Qt::TabFocusReason);
            settle(3);
            const QImage focused = around(stop);
            stop->clearFocus();
            settle(3);
            const QImage unfocused = around(stop);
            EXPECT_NE(focused, unfocused) << "no visible focus mark: " << describe(stop).toStdString();
        }
        EXPECT_EQ(navigationStops, 1) << "the navigation column is one stop";
        EXPECT_EQ(qobject_cast<SettingsNavRow*>(stops[1]), nullptr) << "Tab goes from the column to the tab's controls";
    }
}

}  // namespace
}  // namespace gw
