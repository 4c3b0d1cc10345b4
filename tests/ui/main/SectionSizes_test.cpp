// Every section of the main window at the window's smallest size, a little above it, and at a
// common one (Settings' first tab also on a computer with no other browser), measured
// the way the text is laid out (font metrics, not pixels): no label is cut to a bare "…", no text
// that names something is cut at all, no word breaks into letters, and no button is narrower than
// its title. Nor does any section need sideways scrolling: everything fits the content area's
// width, no view is cut off by its parent, no table's columns run past its edge, and a section
// scrolls as one, ending with its content.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTreeView>

#include <cmath>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PaneTableView.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ActivityCellDelegate.h"
#include "ui/main/ElidingLabel.h"
#include "ui/main/PagedTableCard.h"
#include "ui/main/MainSection.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SettingsPane.h"

namespace gw {
namespace {

constexpr QChar ellipsis(0x2026);

// The widest word of a text in a font.
double widestWord(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// Whether a widget is on screen in the window: shown, with room, and inside its window.
bool onScreen(QWidget* widget) {
    if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) return false;
    const QRect inWindow(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    return inWindow.intersects(widget->window()->rect());
}

QString describe(QWidget* widget, const QString& problem, const QString& text) {
    QString path;
    for (QObject* at = widget; at != nullptr && !at->isWindowType(); at = at->parent()) {
        QString name = QString::fromLatin1(at->metaObject()->className());
        if (!at->objectName().isEmpty()) name += QLatin1Char('#') + at->objectName();
        path = path.isEmpty() ? name : name + QStringLiteral(" < ") + path;
        if (at->parent() == widget->window()) break;
    }
    return QStringLiteral("%1: \"%2\" (%3 wide) in %4").arg(problem, text).arg(widget->width()).arg(path.left(160));
}

// Outside text the tables cut, with the whole text as a tool tip (links, domains, a Cloud Check's
// summary), may be cut as long as enough of it stays to tell the rows apart. Everything else
// that is cut hides meaning.
constexpr int readableCharacters = 10;

bool offersWholeText(const QWidget* label) {
    int level = 0;
    for (const QWidget* at = label; at != nullptr && level < 4; at = at->parentWidget(), ++level) {
        if (!at->toolTip().isEmpty() || at->inherits("gw::LinkCellView")) return true;
    }
    return false;
}

bool cutsByDesign(const QWidget* label, QString shown) {
    return offersWholeText(label) && shown.remove(ellipsis).trimmed().size() >= readableCharacters;
}

QStringList problemsIn(QWidget* root) {
    QStringList problems;
    for (AttributedLabel* label : root->findChildren<AttributedLabel*>()) {
        if (!onScreen(label)) continue;
        const AttributedText& text = label->text();
        if (text.plainText().trimmed().isEmpty()) continue;
        const QString shown = TextBlock::visibleText(text, label->width(), label->maxLines());
        if (shown != text.plainText() && shown.contains(ellipsis) && !text.plainText().contains(ellipsis)) {
            if (!cutsByDesign(label, shown))
                problems << describe(label, QStringLiteral("cut"), text.plainText());
            continue;
        }
        if (text.lineBreak() == AttributedText::LineBreak::wordWrap && !text.runs().empty() &&
            TextBlock::lineCount(text, label->width()) > 1 &&
            label->width() + 0.5 < widestWord(text.plainText(), text.runs().front().font))
            problems << describe(label, QStringLiteral("breaks inside a word"), text.plainText());
    }
    for (ElidingLabel* label : root->findChildren<ElidingLabel*>()) {
        if (!onScreen(label) || label->text().isEmpty() || !label->isElided()) continue;
        if (!cutsByDesign(label, label->shownText()))
            problems << describe(label, QStringLiteral("cut"), label->text());
    }
    // Cells a table paints: the link cell and the time cell show the whole text as a tool tip.
    for (PaneTableView* table : root->findChildren<PaneTableView*>()) {
        auto* cells = dynamic_cast<ActivityCellDelegate*>(table->itemDelegate());
        if (cells == nullptr || !onScreen(table)) continue;
        const QAbstractItemModel* model = table->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const QRect cell = table->visualRect(index);
                if (table->isColumnHidden(column) || !table->viewport()->rect().intersects(cell)) continue;
                const QString id = static_cast<const PaneTableModel*>(model)->columns()[std::size_t(column)].identifier;
                if (id == QLatin1String("link")) continue;
                const QString whole = cells->accessibleText(row, column);
                const QString shown = cells->shownText(row, id, cell);
                const QString where = QStringLiteral("the %1 cell of row %2 (%3 wide)").arg(id).arg(row).arg(cell.width());
                if (!whole.trimmed().isEmpty() && shown != whole && shown.contains(ellipsis) && !whole.contains(ellipsis)) {
                    QString kept = shown;
                    if (id != QLatin1String("time") || kept.remove(ellipsis).trimmed().size() < readableCharacters)
                        problems << QStringLiteral("cut: \"%1\" in %2").arg(whole, where);
                    continue;
                }
                const AttributedText text = cells->outcome(row);
                if (id == QLatin1String("outcome") && !text.runs().empty() && TextBlock::lineCount(text, cell.width() - 8) > 1 &&
                    cell.width() - 8 + 0.5 < widestWord(text.plainText(), text.runs().front().font))
                    problems << QStringLiteral("breaks inside a word: \"%1\" in %2").arg(whole, where);
            }
        }
    }
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!onScreen(label) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        const double needed = label->wordWrap() ? widestWord(label->text(), label->font())
                                                : QFontMetricsF(label->font()).horizontalAdvance(label->text());
        if (label->contentsRect().width() + 0.5 < needed)
            problems << describe(label, QStringLiteral("clipped"), label->text());
    }
    // A dropdown shows one item; a long one (an instruction in place of choices) wraps, not cut.
    for (CleanDropdownPopUp* list : root->findChildren<CleanDropdownPopUp*>()) {
        if (!onScreen(list) || list->shownText().isEmpty()) continue;
        if (list->cutsText()) problems << describe(list, QStringLiteral("cut"), list->shownText());
    }
    for (PillButton* button : root->findChildren<PillButton*>()) {
        if (!onScreen(button) || button->text().isEmpty()) continue;
        if (button->width() < button->minimumSizeHint().width())
            problems << describe(button, QStringLiteral("narrower than its title"), button->text());
    }
    return problems;
}

// Whatever would need sideways scrolling in a section shown in `scroller` (the section's frame in
// the content area): a visible horizontal scroll bar, a scrolled document wider than its view, a
// table whose columns are wider than the table, a view reaching past the content area's edges or
// cut off by its parent. Also a scrolled document taller than its content, and a view that scrolls
// on its own inside the scrolling section.
QStringList sidewaysIn(QScrollArea* scroller) {
    QStringList problems;
    QWidget* window = scroller->window();
    const QRect area(scroller->mapTo(window, QPoint(0, 0)), scroller->size());
    const auto name = [](QWidget* widget) {
        QString path;
        for (QObject* at = widget; at != nullptr && !at->isWindowType(); at = at->parent()) {
            QString part = QString::fromLatin1(at->metaObject()->className());
            if (!at->objectName().isEmpty()) part += QLatin1Char('#') + at->objectName();
            path = path.isEmpty() ? part : part + QStringLiteral(" < ") + path;
            if (at->objectName() == QLatin1String("sectionScroller")) break;
        }
        return path.right(200);
    };
    QList<QAbstractScrollArea*> areas = scroller->findChildren<QAbstractScrollArea*>();
    areas.prepend(scroller);
    for (QAbstractScrollArea* each : areas) {
        if (!each->isVisible()) continue;
        if (each->horizontalScrollBar()->isVisible())
            problems << QStringLiteral("a horizontal scroll bar in %1").arg(name(each));
        // One scroll bar for the section: a view that scrolls inside a section that scrolls takes
        // the wheel from it and shows part of itself at a time.
        auto* nested = qobject_cast<QScrollArea*>(each);
        const bool overflows = each->verticalScrollBar()->isVisible() ||
                               (nested && nested->widget() && nested->widget()->height() > nested->viewport()->height());
        if (each != scroller && overflows && scroller->verticalScrollBar()->isVisible())
            problems << QStringLiteral("%1 scrolls inside a section that scrolls").arg(name(each));
        if (auto* scroll = qobject_cast<QScrollArea*>(each); scroll && scroll->widget()) {
            QWidget* document = scroll->widget();
            if (document->width() > scroll->viewport()->width())
                problems << QStringLiteral("%1 is %2 wide in a view %3 wide")
                                .arg(name(document))
                                .arg(document->width())
                                .arg(scroll->viewport()->width());
            // Scrolling ends where the content does, not after a stretch of nothing.
            const int needed = std::max(scroll->viewport()->height(), document->heightForWidth(document->width()));
            if (document->hasHeightForWidth() && document->height() > needed + 1)
                problems << QStringLiteral("%1 is %2 high for content %3 high")
                                .arg(name(document))
                                .arg(document->height())
                                .arg(needed);
        }
        if (auto* tree = qobject_cast<QTreeView*>(each); tree && !tree->header()->isHidden() &&
                                                         tree->header()->length() > tree->viewport()->width())
            problems << QStringLiteral("the columns of %1 are %2 wide in a table %3 wide")
                            .arg(name(tree))
                            .arg(tree->header()->length())
                            .arg(tree->viewport()->width());
    }
    // Views reaching past the content area are cut off there (or need scrolling to be seen); the
    // outermost such view is named, not every view inside it.
    QSet<QWidget*> reported;
    for (QWidget* widget : scroller->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) continue;
        if (reported.contains(widget->parentWidget())) {
            reported.insert(widget);
            continue;
        }
        if (qobject_cast<QScrollBar*>(widget) != nullptr) continue;
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        // A view clipped by a scrolling parent is judged by that parent above.
        bool scrolledAway = false;
        for (QWidget* at = widget->parentWidget(); at != nullptr && at != scroller; at = at->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(at) != nullptr && at != scroller) scrolledAway = true;
        }
        if (scrolledAway) continue;
        // A view partly outside its parent is cut off there (the chips of a bar given too little
        // height, a row wider than its card).
        QWidget* parent = widget->parentWidget();
        if (parent != nullptr && qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) == nullptr &&
            !parent->rect().contains(widget->geometry())) {
            reported.insert(widget);
            problems << QStringLiteral("%1 at (%2, %3) %4×%5 lies partly outside its parent, %6×%7")
                            .arg(name(widget))
                            .arg(widget->x())
                            .arg(widget->y())
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(parent->width())
                            .arg(parent->height());
            continue;
        }
        if (inWindow.left() < area.left() || inWindow.right() > area.right()) {
            reported.insert(widget);
            problems << QStringLiteral("%1 reaches from x %2 to %3 in a content area from %4 to %5")
                            .arg(name(widget))
                            .arg(inWindow.left())
                            .arg(inWindow.right())
                            .arg(area.left())
                            .arg(area.right());
        }
    }
    problems.removeDuplicates();
    return problems;
}

struct SizeCase {
    MainSection section;
    QString tab;  // for Settings
    bool noOtherBrowser = false;
};

// Every section, and every tab of Settings.
const SizeCase everyView[] = {
    {MainSection::dashboard, {}},
    {MainSection::activity, {}},
    {MainSection::trustedSites, {}},
    {MainSection::cloudCheck, {}},
    {MainSection::settings, QStringLiteral("general")},
    {MainSection::settings, QStringLiteral("general"), true},
    {MainSection::settings, QStringLiteral("checking")},
    {MainSection::settings, QStringLiteral("cloudcheck")},
    {MainSection::settings, QStringLiteral("notifications")},
    {MainSection::settings, QStringLiteral("updates")},
    {MainSection::settings, QStringLiteral("advanced")},
    {MainSection::about, {}},
};

class SectionSizes : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override { test::kitApp(); }
};

TEST_P(SectionSizes, EverySectionIsReadableWithoutCutOrBrokenWords) {
    const QSize size = GetParam();
    for (const SizeCase& c : everyView) {
        test::AllSectionsHost host;
        if (c.noOtherBrowser) host.browsers.clear();
        auto window = host.makeWindow();
        window->select(c.section);
        window->show();
        window->window()->resize(size.width(), size.height() + window->window()->menuBar()->sizeHint().height());
        test::settle(8);
        if (!c.tab.isEmpty()) {
            if (auto* pane = dynamic_cast<SettingsPane*>(window->cachedPane(MainSection::settings))) pane->selectTab(c.tab);
            test::settle(8);
        }
        ASSERT_LE(window->window()->centralWidget()->width(), size.width());
        QStringList problems = problemsIn(window->window()->centralWidget());
        // What lies below the fold is read too: scrolled to the end, the rest is on screen.
        for (QScrollArea* scroll : window->window()->findChildren<QScrollArea*>()) {
            if (scroll->isVisible()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        test::settle(4);
        problems << problemsIn(window->window()->centralWidget());
        problems.removeDuplicates();
        EXPECT_TRUE(problems.isEmpty()) << MainSections::rawValue(c.section) << " " << c.tab.toStdString() << " at "
                                        << size.width() << "×" << size.height() << ":\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString();
    }
}

TEST_P(SectionSizes, EverySectionFitsTheWidthAndScrollsAsOne) {
    const QSize size = GetParam();
    for (const SizeCase& c : everyView) {
        const MainSection section = c.section;
        test::AllSectionsHost host;
        if (c.noOtherBrowser) host.browsers.clear();
        auto window = host.makeWindow();
        window->select(section);
        window->show();
        window->window()->resize(size.width(), size.height() + window->window()->menuBar()->sizeHint().height());
        test::settle(8);
        if (!c.tab.isEmpty()) {
            if (auto* pane = dynamic_cast<SettingsPane*>(window->cachedPane(MainSection::settings))) pane->selectTab(c.tab);
            test::settle(8);
        }
        QScrollArea* scroller = nullptr;
        for (auto* candidate : window->window()->findChildren<QScrollArea*>(QStringLiteral("sectionScroller"))) {
            if (candidate->isVisible()) scroller = candidate;
        }
        ASSERT_NE(scroller, nullptr) << MainSections::rawValue(section);
        QStringList problems = sidewaysIn(scroller);
        // A selected row adds the detail card under or beside the table.
        if (auto* activity = dynamic_cast<ActivityPane*>(window->cachedPane(MainSection::activity));
            activity && section == MainSection::activity) {
            activity->focusEntry(host.activity().entries().front().id);
            test::settle(40);  // the card's new height climbs one layout a turn
            problems << sidewaysIn(scroller);
        }
        EXPECT_TRUE(problems.isEmpty()) << MainSections::rawValue(section) << " " << c.tab.toStdString() << " at "
                                        << size.width() << "×" << size.height() << ":\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectionSizes, ::testing::Values(QSize(720, 480), QSize(720, 499), QSize(1000, 700)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace gw
