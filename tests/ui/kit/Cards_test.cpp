// Cards, icon wells, hairlines, notes, badges, headings, the wordmark, the brand mark and the
// outcome presentation.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/ActivityEmptyCopy.h"
#include "ui/kit/BadgePill.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/BrandUI.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/HairlineRule.h"
#include "ui/kit/IconWell.h"
#include "ui/kit/NotePanel.h"
#include "ui/kit/OutcomePresentation.h"
#include "ui/kit/PaneHeader.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

// Source-over of a colour at an opacity (and a coverage) on an opaque colour.
QColor over(QColor below, QColor top, double alpha) {
    auto mix = [&](int b, int t) { return int(std::lround(b * (1 - alpha) + t * alpha)); };
    return QColor(mix(below.red(), top.red()), mix(below.green(), top.green()), mix(below.blue(), top.blue()));
}

// The largest difference in any colour channel between two pictures of the same size.
int worstDifference(const QImage& one, const QImage& other) {
    int worst = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    return worst;
}

void expectNear(QColor got, QColor want, int tolerance, const char* where) {
    EXPECT_NEAR(got.red(), want.red(), tolerance) << where;
    EXPECT_NEAR(got.green(), want.green(), tolerance) << where;
    EXPECT_NEAR(got.blue(), want.blue(), tolerance) << where;
}

// A white (or given) opaque background holding one child at (20, 20).
class Ground : public QWidget {
public:
    explicit Ground(QColor colour) : colour_(colour) {}
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
    }

private:
    QColor colour_;
};

class CardsTest : public ::testing::Test {
protected:
    void SetUp() override { desktop_ = test::controlAppearance(); }
    void TearDown() override { test::controlAppearance(); }
    void setDark(bool dark) {
        desktop_->state.dark = dark;
        desktop_->onChange();
    }
    std::shared_ptr<test::FakeAppearanceSource::Shared> desktop_;
};

TEST_F(CardsTest, TintedCardIsTintAtSevenPercentWithTwentyTwoPercentOutlineInBothAppearances) {
    for (bool dark : {false, true}) {
        setDark(dark);
        const AppearanceKind kind = dark ? AppearanceKind::dark : AppearanceKind::light;
        const QColor ground = Theme::ground.resolved(kind);
        const QColor tint = Theme::verdictHeld.resolved(kind);
        Ground window(ground);
        window.resize(240, 160);
        // Fill and stroke arguments are not used once there is a tint.
        auto* card = new CardSurface(Theme::danger, Theme::accent, Theme::verdictHeld, 14.0, 10, false, &window);
        card->setGeometry(20, 20, 200, 120);
        EXPECT_EQ(card->fill(), (SurfaceColor{Theme::verdictHeld, 0.07}));
        ASSERT_TRUE(card->stroke());
        EXPECT_EQ(*card->stroke(), (SurfaceColor{Theme::verdictHeld, 0.22}));
        const QImage image = window.grab().toImage();

        const QColor filled = over(ground, tint, 0.07);
        expectNear(image.pixelColor(120, 80), filled, 1, dark ? "dark fill" : "light fill");
        // The outline's pixel column lies on the card's left edge: half-covered fill, then the stroke.
        const QColor edge = over(over(ground, tint, 0.035), tint, 0.22);
        expectNear(image.pixelColor(20, 80), edge, 2, dark ? "dark stroke" : "light stroke");
        expectNear(image.pixelColor(10, 80), ground, 0, "outside");
    }
}

TEST_F(CardsTest, ElevatedCardShadowFollowsTheAppearanceWithoutRebuildOrSizeChange) {
    setDark(true);
    CardSurface card(Theme::groundRaised, Theme::line, std::nullopt, 14.0, 14, true);
    card.resize(200, 100);
    QGraphicsDropShadowEffect* effect = card.shadowEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->color(), QColor(0, 0, 0, int(std::lround(0.28 * 255))));
    EXPECT_DOUBLE_EQ(effect->blurRadius(), 20);
    EXPECT_EQ(effect->offset(), QPointF(0, 1));

    setDark(false);
    EXPECT_EQ(card.shadowEffect(), effect);
    EXPECT_EQ(effect->color(), QColor(0, 0, 0, int(std::lround(0.10 * 255))));
    EXPECT_DOUBLE_EQ(effect->blurRadius(), 28);
    EXPECT_EQ(effect->offset(), QPointF(0, 3));
    // The shadow is drawn outside; the card keeps its size.
    EXPECT_EQ(card.size(), QSize(200, 100));

    CardSurface flat(Theme::groundRaised, Theme::line, std::nullopt, 14.0, 14, false);
    EXPECT_EQ(flat.shadowEffect(), nullptr);
}

// An opaque elevated card keeps its shadow while its content changes: a changed label shows, the
// shadow around the card stays as it was, and the picture is the one the plain drop-shadow effect
// draws (within rounding on the rounded edge), both in the window itself and rendered into a picture.
TEST_F(CardsTest, AnOpaqueCardKeepsItsShadowWhileItsContentChanges) {
    // A small card, and one whose kept shadow is stretched along all four sides.
    for (const auto& [dark, extra] : {std::pair{false, QSize()}, std::pair{true, QSize()}, std::pair{false, QSize(260, 240)},
                                      std::pair{true, QSize(260, 240)}}) {
        setDark(dark);
        Ground ground(Theme::ground.color());
        ground.resize(QSize(320, 220) + extra);
        auto* card = new CardSurface(Theme::groundRaised, Theme::line, std::nullopt, 14.0, 14, true, &ground);
        card->setGeometry(QRect(QPoint(60, 50), QSize(200, 100) + extra));
        auto* label = new QLabel(QStringLiteral("First"));
        card->content()->addWidget(label);
        ground.show();
        auto render = [&] {
            QApplication::processEvents();
            QImage image(ground.size(), QImage::Format_ARGB32_Premultiplied);
            ground.render(&image);
            return image;
        };
        // What the window painted (the offscreen screen hands out the window's own pixels).
        auto painted = [&] {
            QApplication::processEvents();
            ground.repaint();
            return ground.screen()
                ->grabWindow(ground.winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage first = render();
        const QImage firstPainted = painted();
        label->setText(QStringLiteral("Second, longer"));
        const QImage second = render();
        const QImage secondPainted = painted();
        ASSERT_EQ(secondPainted.size(), second.size());
        EXPECT_NE(first.copy(card->geometry()), second.copy(card->geometry())) << "the new text shows";
        const QRect below(60, card->geometry().bottom() + 3, card->width(), 14);  // the shadow under the card
        EXPECT_EQ(first.copy(below), second.copy(below));
        EXPECT_EQ(firstPainted.copy(below), secondPainted.copy(below));
        EXPECT_LT(qGray(second.pixel(160, below.top() + 1)), qGray(second.pixel(160, ground.height() - 5)))
            << "a shadow under the card";

        // The same picture as the effect draws it every time.
        auto* plain = new QGraphicsDropShadowEffect;
        plain->setColor(card->shadowEffect()->color());
        plain->setBlurRadius(card->shadowEffect()->blurRadius());
        plain->setOffset(card->shadowEffect()->offset());
        card->setGraphicsEffect(plain);
        const QImage reference = render();
        EXPECT_LE(worstDifference(reference, second), 8)
            << (dark ? "dark" : "light") << " " << card->width() << "x" << card->height();
        EXPECT_LE(worstDifference(reference, secondPainted), 8)
            << (dark ? "dark" : "light") << " " << card->width() << "x" << card->height() << " in the window";
    }
}

TEST_F(CardsTest, CardWithoutInsetLeavesItsColumnUnplacedButEmbedsAndContains) {
    CardSurface card(Theme::groundRaised, Theme::line, std::nullopt, std::nullopt, 14, false);
    EXPECT_EQ(card.content()->parent(), nullptr);
    auto* view = new QWidget;
    card.contain(view, 14);
    auto* stack = new QVBoxLayout;
    auto* inStack = new QWidget;
    stack->addWidget(inStack);
    card.embed(stack, 18);
    card.resize(300, 200);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(view->parentWidget(), &card);
    EXPECT_EQ(view->geometry(), QRect(14, 14, 272, 172));
    EXPECT_EQ(inStack->geometry(), QRect(18, 18, 264, 164));

    CardSurface inset(Theme::groundRaised, Theme::line, std::nullopt, 18.0, 14, false);
    auto* label = new QWidget;
    inset.content()->addWidget(label);
    inset.resize(200, 100);
    inset.show();
    QApplication::processEvents();
    EXPECT_EQ(label->geometry().topLeft(), QPoint(18, 18));
    EXPECT_EQ(inset.content()->spacing(), 8);
}

TEST_F(CardsTest, DecorationsArePaintedByTheirOwnerAboveItsOwnPainting) {
    // An opaque card fill must not hide a well laid out in it.
    CardSurface card(Theme::groundRaised, std::nullopt, std::nullopt, 10.0, 0, false);
    auto* well = new IconWell(&card, std::nullopt, Theme::verdictCloud, 30, false);
    auto* rule = new HairlineRule(&card);
    card.content()->addItem(well);
    card.content()->addItem(rule);
    card.resize(100, 80);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(well->geometry().size(), QSize(30, 30));
    EXPECT_EQ(rule->geometry().height(), 1);
    EXPECT_EQ(rule->geometry().width(), 80);
    const QImage image = card.grab().toImage();
    const AppearanceKind kind = AppearanceKind::light;
    expectNear(image.pixelColor(well->geometry().center()),
               over(Theme::groundRaised.resolved(kind), Theme::verdictCloud.resolved(kind), 0.15), 1, "well");
    expectNear(image.pixelColor(rule->geometry().center()), Theme::line.resolved(kind), 0, "rule");
    // Neither is a widget: the card has no child widgets.
    EXPECT_TRUE(card.findChildren<QWidget*>().isEmpty());
}

TEST_F(CardsTest, IconWellPointSizeDefaultsToFortyFivePercentOfTheDiameter) {
    QWidget owner;
    const std::pair<double, double> cases[] = {{24, 10.8}, {26, 11.7}, {30, 13.5}, {40, 18}, {44, 19.8}};
    for (const auto& [diameter, point] : cases) {
        IconWell well(&owner, QStringLiteral("shield"), Theme::accent, diameter, true);
        EXPECT_NEAR(well.pointSize(), point, 1e-9) << diameter;
        EXPECT_EQ(well.sizeHint(), QSize(int(diameter), int(diameter)));
    }
    IconWell given(&owner, QStringLiteral("shield"), Theme::accent, 24, false, 12.0);
    EXPECT_EQ(given.pointSize(), 12);
    given.set(QStringLiteral("cloud"), Theme::verdictCloud);
    EXPECT_EQ(given.symbol(), QStringLiteral("cloud"));
    EXPECT_EQ(given.tint(), Theme::verdictCloud);
}

TEST_F(CardsTest, BadgeShowsCapitalsButReadsTheTextAsGivenAndMakesRoomForItsSymbol) {
    BadgePill upper(QStringLiteral("Cloud check"), std::nullopt, Theme::verdictCloud, std::nullopt, true);
    EXPECT_EQ(upper.label().plainText(), QStringLiteral("CLOUD CHECK"));
    EXPECT_DOUBLE_EQ(upper.label().runs().front().kern, 1.6);
    EXPECT_EQ(upper.height(), 24);
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(&upper);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->role(), QAccessible::StaticText);
    EXPECT_EQ(reading->text(QAccessible::Name), QStringLiteral("Cloud check"));
    EXPECT_EQ(reading->childCount(), 0);

    BadgePill plain(QStringLiteral("Held"), std::nullopt, Theme::verdictHeld);
    BadgePill withSymbol(QStringLiteral("Held"), QStringLiteral("hand.raised.fill"), Theme::verdictHeld);
    BadgePill unknownSymbol(QStringLiteral("Held"), QStringLiteral("no.such.symbol"), Theme::verdictHeld);
    EXPECT_EQ(plain.label().plainText(), QStringLiteral("Held"));
    EXPECT_EQ(withSymbol.width(), plain.width() + int(BadgePill::symbolSize) + 6);
    EXPECT_EQ(unknownSymbol.width(), plain.width());
    EXPECT_EQ(plain.width(), int(std::ceil(plain.labelRect().width())) + 30);
    EXPECT_DOUBLE_EQ(withSymbol.symbolRect().x(), 15);
    EXPECT_DOUBLE_EQ(withSymbol.labelRect().x(), 15 + BadgePill::symbolSize + 6);
}

TEST_F(CardsTest, NoteReadsAsOneStaticTextOfTitleAndBody) {
    NotePanel both(QStringLiteral("info.circle"), QStringLiteral("Checked here"), QStringLiteral("Nothing is sent."),
                   Theme::accent, 300);
    NotePanel bodyOnly(QStringLiteral("info.circle"), std::nullopt, QStringLiteral("Nothing is sent."), Theme::accent,
                       300);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&both);
    QAccessibleInterface* b = QAccessible::queryAccessibleInterface(&bodyOnly);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Checked here. Nothing is sent."));
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("Nothing is sent."));
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(both.fill(), (SurfaceColor{Theme::accent, 0.07}));
    EXPECT_EQ(both.stroke(), (SurfaceColor{Theme::accent, 0.22}));
    // The body wraps at the measure.
    NotePanel longBody(QStringLiteral("info.circle"), std::nullopt, QString(QStringLiteral("word ")).repeated(60),
                       Theme::accent, 200);
    EXPECT_LE(longBody.sizeHint().width(), int(std::ceil(14 + 12 + 8 + 200 + 14)));
    EXPECT_GT(longBody.sizeHint().height(), 60);
}

TEST_F(CardsTest, HeadingsAndWordmark) {
    std::unique_ptr<AttributedLabel> title(PaneHeader::title(QStringLiteral("History"), false));
    EXPECT_EQ(title->objectName(), QString::fromLatin1(PaneHeader::navigationTargetName));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(title.get())->role(), QAccessible::StaticText);
    EXPECT_DOUBLE_EQ(title->text().runs().front().kern, -1.05);
    EXPECT_EQ(title->preferredMaxWidth(), 560);
    std::unique_ptr<AttributedLabel> centred(PaneHeader::title(QStringLiteral("History"), true));
    EXPECT_EQ(centred->text().alignment(), Qt::AlignHCenter);

    QWidget holder;
    QVBoxLayout* header = PaneHeader::header(QStringLiteral("History"), QStringLiteral("Every link you clicked."));
    holder.setLayout(header);
    EXPECT_EQ(header->count(), 2);
    EXPECT_EQ(header->spacing(), 6);

    std::unique_ptr<AttributedLabel> mark(BrandUI::wordmark(20));
    const AttributedText& text = mark->text();
    EXPECT_EQ(text.plainText(), QStringLiteral("Glintwatch"));
    EXPECT_EQ(text.runAt(0)->color, Theme::ink);
    EXPECT_EQ(text.runAt(5)->color, Theme::accent);
    EXPECT_EQ(text.runAt(9)->color, Theme::accent);
    EXPECT_NEAR(text.runAt(0)->kern, -0.44, 1e-9);
}

TEST_F(CardsTest, BrandMarkScalesToHeightAndIsAbsentWithoutImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path saved = BrandMark::imagesFolder();
    BrandMark::setImagesFolder(dir.path().toStdString());
    EXPECT_FALSE(BrandMark::mark(32));

    QFile svg(dir.filePath(QString::fromLatin1(BrandMark::markFileName)));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write("<svg xmlns='http://www.w3.org/2000/svg' width='256' height='128'><rect width='256' height='128' "
              "fill='#005FE0'/></svg>");
    svg.close();
    std::optional<QImage> mark = BrandMark::mark(32);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->deviceIndependentSize(), QSizeF(64, 32));
    mark = BrandMark::mark(32, 2);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->size(), QSize(128, 64));
    EXPECT_FALSE(BrandMark::mark(0));

    ASSERT_TRUE(svg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    svg.write("not an image");
    svg.close();
    EXPECT_FALSE(BrandMark::mark(32));

    // The artwork the build ships.
    BrandMark::setImagesFolder(std::filesystem::path(GW_SHARE_DIR) / "images");
    mark = BrandMark::mark(40);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->deviceIndependentSize(), QSizeF(40, 40));
    EXPECT_TRUE(QFile::exists(QString::fromStdString((std::filesystem::path(GW_SHARE_DIR) / "images" / "app-icon.svg").string())));
    BrandMark::setImagesFolder(saved);
}

TEST_F(CardsTest, BrandSymbolIsFilledWithTheGradientOfTheAppearanceItIsDrawnIn) {
    EXPECT_TRUE(BrandMark::symbol(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_EQ(BrandMark::top, (DynamicColor{0x005FE0, 0x006DFF, std::nullopt, std::nullopt}));
    EXPECT_EQ(BrandMark::bottom, (DynamicColor{0x006DFF, 0x0080FF, std::nullopt, std::nullopt}));
    const QIcon icon = BrandMark::symbol(QStringLiteral("checkmark.shield.fill"));
    ASSERT_FALSE(icon.isNull());
    for (bool dark : {false, true}) {
        setDark(dark);
        const QImage image = icon.pixmap(QSize(46, 46)).toImage();
        // The shield's upper middle is filled; its colour lies between the two brand colours.
        const QColor got = image.pixelColor(23, 8);
        ASSERT_GT(got.alpha(), 200);
        const AppearanceKind kind = dark ? AppearanceKind::dark : AppearanceKind::light;
        const QColor top = BrandMark::top.resolved(kind);
        const QColor bottom = BrandMark::bottom.resolved(kind);
        EXPECT_EQ(got.red(), 0);
        EXPECT_GE(got.green(), top.green() - 2);
        EXPECT_LE(got.green(), bottom.green() + 2);
    }
}

TEST_F(CardsTest, EveryOutcomeHasItsSymbolTintAndWords) {
    using O = Activity::Outcome;
    struct Row {
        O outcome;
        const char* filled;
        const char* outlined;
        DynamicColor tint;
        const char* word;
        const char* phrase;
    };
    const Row rows[] = {
        {O::openedQuietly, "checkmark.circle.fill", "checkmark.circle", Theme::verdictQuiet, "Opened quietly", "opened quietly"},
        {O::heldWentBack, "hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — went back", "held for review"},
        {O::heldOpenedAnyway, "hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — opened anyway", "held for review"},
        {O::heldTrusted, "hand.raised.fill", "hand.raised", Theme::verdictHeld, "Held — trusted the domain", "held for review"},
        {O::passedThrough, "minus.circle.fill", "minus.circle", Theme::inkMute, "Passed through unchecked", "passed through unchecked"},
        {O::cloudChecked, "cloud.fill", "cloud", Theme::verdictCloud, "Cloud checked", "cloud checked"},
        {O::handoffFailed, "exclamationmark.triangle.fill", "exclamationmark.triangle", Theme::verdictHeld, "Browser did not open", "browser did not open"},
    };
    for (const Row& row : rows) {
        const VerdictStyle filled = OutcomePresentation::verdictStyle(row.outcome, true);
        const VerdictStyle outlined = OutcomePresentation::verdictStyle(row.outcome, false);
        EXPECT_EQ(filled.symbol, QString::fromLatin1(row.filled));
        EXPECT_EQ(outlined.symbol, QString::fromLatin1(row.outlined));
        EXPECT_TRUE(Symbols::exists(filled.symbol) && Symbols::exists(outlined.symbol)) << row.word;
        EXPECT_EQ(filled.tint, row.tint);
        EXPECT_EQ(outlined.tint, row.tint);
        EXPECT_EQ(OutcomePresentation::displayWord(row.outcome), QString::fromUtf8(row.word));
        EXPECT_EQ(OutcomePresentation::panelPhrase(row.outcome), QString::fromUtf8(row.phrase));
    }
    EXPECT_EQ(ActivityEmptyCopy::message(true), QStringLiteral("Keep history is set to Off, so nothing is recorded."));
    // Names the kinds of apps a Linux user clicks links in, as onboarding does, not another system's apps.
    EXPECT_EQ(ActivityEmptyCopy::message(false),
              QStringLiteral("Nothing here yet. Links you click in other apps — email, chat, a PDF — come to "
                             "Glintwatch first, then show up here."));
}

}  // namespace
}  // namespace gw
