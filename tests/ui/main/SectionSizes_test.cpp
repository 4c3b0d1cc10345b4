// Every section of the main window at the window's smallest size and at a common one, measured
// the way the text is laid out (font metrics, not pixels): no label is cut to a bare "…", no text
// that names something is cut at all, no word breaks into letters, and no button is narrower than
// its title.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>

#include <cmath>

#include "tests/ui/kit/KitTestApp.h"
#include "tests/ui/main/AllSectionsWindow.h"
#include "tests/ui/main/MainTestHost.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/main/ElidingLabel.h"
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
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!onScreen(label) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        const double needed = label->wordWrap() ? widestWord(label->text(), label->font())
                                                : QFontMetricsF(label->font()).horizontalAdvance(label->text());
        if (label->contentsRect().width() + 0.5 < needed)
            problems << describe(label, QStringLiteral("clipped"), label->text());
    }
    for (PillButton* button : root->findChildren<PillButton*>()) {
        if (!onScreen(button) || button->text().isEmpty()) continue;
        if (button->width() < button->minimumSizeHint().width())
            problems << describe(button, QStringLiteral("narrower than its title"), button->text());
    }
    return problems;
}

struct SizeCase {
    MainSection section;
    QString tab;  // for Settings
};

class SectionSizes : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override { test::kitApp(); }
};

TEST_P(SectionSizes, EverySectionIsReadableWithoutCutOrBrokenWords) {
    const QSize size = GetParam();
    const SizeCase cases[] = {
        {MainSection::dashboard, {}},
        {MainSection::activity, {}},
        {MainSection::trustedSites, {}},
        {MainSection::cloudCheck, {}},
        {MainSection::settings, QStringLiteral("general")},
        {MainSection::settings, QStringLiteral("checking")},
        {MainSection::settings, QStringLiteral("cloudcheck")},
        {MainSection::settings, QStringLiteral("notifications")},
        {MainSection::settings, QStringLiteral("updates")},
        {MainSection::settings, QStringLiteral("advanced")},
        {MainSection::about, {}},
    };
    for (const SizeCase& c : cases) {
        test::AllSectionsHost host;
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
        const QStringList problems = problemsIn(window->window()->centralWidget());
        EXPECT_TRUE(problems.isEmpty()) << MainSections::rawValue(c.section) << " " << c.tab.toStdString() << " at "
                                        << size.width() << "×" << size.height() << ":\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectionSizes, ::testing::Values(QSize(720, 480), QSize(1000, 700)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace gw
