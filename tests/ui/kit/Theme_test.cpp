// Theme colours in every appearance, the appearance service, text styles and formatters.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFontInfo>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Formatters.h"
#include "ui/kit/Theme.h"

namespace gw {
namespace {

struct ColourRow {
    const char* name;
    DynamicColor colour;
    std::uint32_t light, dark, lightHC, darkHC;
};

const std::vector<ColourRow>& colourTable() {
    static const std::vector<ColourRow> rows = {
        {"ground", Theme::ground, 0xFFFFFF, 0x0E141B, 0xFFFFFF, 0x0E141B},
        {"groundRaised", Theme::groundRaised, 0xF6F8FC, 0x131A22, 0xF6F8FC, 0x131A22},
        {"groundSunken", Theme::groundSunken, 0xF1F5FB, 0x0A0F15, 0xF1F5FB, 0x0A0F15},
        {"groundSidebar", Theme::groundSidebar, 0xF6F8FC, 0x10171E, 0xF6F8FC, 0x10171E},
        {"ink", Theme::ink, 0x071532, 0xECEEF1, 0x071532, 0xECEEF1},
        {"inkSoft", Theme::inkSoft, 0x3A4A6B, 0x98A2AE, 0x24304A, 0xC0C8D2},
        {"inkMute", Theme::inkMute, 0x566180, 0x7C8795, 0x39415A, 0x9AA4B2},
        {"line", Theme::line, 0xE2E8F3, 0x1C242E, 0xAEB8CC, 0x3C4756},
        {"accent", Theme::accent, 0x005FE0, 0x3B82F6, 0x005FE0, 0x3B82F6},
        {"danger", Theme::danger, 0xC62828, 0xFF7A6E, 0xC62828, 0xFF7A6E},
        {"verdictQuiet", Theme::verdictQuiet, 0x1B873F, 0x46C97E, 0x12652E, 0x69E49A},
        {"verdictHeld", Theme::verdictHeld, 0xB25000, 0xF0A03C, 0x7D3700, 0xFFC46B},
        {"verdictCloud", Theme::verdictCloud, 0x6741D9, 0xA78BFA, 0x4A2BB8, 0xC4B5FD},
        {"successText", Theme::successText, 0x187A3D, 0x46C97E, 0x12652E, 0x69E49A},
        {"warningText", Theme::warningText, 0xB25000, 0xF0A03C, 0x7D3700, 0xFFC46B},
        {"primaryGradientStart", Theme::primaryGradientStart, 0x005FE0, 0x005FE0, 0x005FE0, 0x005FE0},
        {"primaryGradientEnd", Theme::primaryGradientEnd, 0x0065E8, 0x0065E8, 0x0065E8, 0x0065E8},
        {"onBrand", Theme::onBrand, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
    };
    return rows;
}

QColor rgb(std::uint32_t value) { return QColor(QRgb(0xFF000000u | value)); }

TEST(Theme, EveryColourInEveryAppearance) {
    for (const ColourRow& row : colourTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.colour.resolved(AppearanceKind::light), rgb(row.light));
        EXPECT_EQ(row.colour.resolved(AppearanceKind::dark), rgb(row.dark));
        EXPECT_EQ(row.colour.resolved(AppearanceKind::lightHighContrast), rgb(row.lightHC));
        EXPECT_EQ(row.colour.resolved(AppearanceKind::darkHighContrast), rgb(row.darkHC));
        EXPECT_EQ(row.colour.resolved(AppearanceKind::dark).alpha(), 255);
    }
}

TEST(Theme, UnknownAppearanceFallsBackToLight) {
    const auto unknown = static_cast<AppearanceKind>(42);
    for (const ColourRow& row : colourTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.colour.resolved(unknown), rgb(row.light));
    }
    EXPECT_FALSE(appearanceKindNamed("sepia").has_value());
    EXPECT_STREQ(appearanceKindName(unknown), "light");
    for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark, AppearanceKind::lightHighContrast,
                                AppearanceKind::darkHighContrast})
        EXPECT_EQ(appearanceKindNamed(appearanceKindName(kind)), kind);
}

TEST(Appearance, OverrideAndDesktopStateChooseTheKind) {
    using O = Appearance::Override;
    EXPECT_EQ(Appearance::resolve(O::system, {false, false}), AppearanceKind::light);
    EXPECT_EQ(Appearance::resolve(O::system, {true, false}), AppearanceKind::dark);
    EXPECT_EQ(Appearance::resolve(O::system, {true, true}), AppearanceKind::darkHighContrast);
    EXPECT_EQ(Appearance::resolve(O::light, {true, true}), AppearanceKind::lightHighContrast);
    EXPECT_EQ(Appearance::resolve(O::dark, {false, false}), AppearanceKind::dark);
    EXPECT_EQ(Appearance::resolve(O::light, {true, false}), AppearanceKind::light);
}

TEST(Appearance, DesktopChangeIsFollowedAndRepaints) {
    auto desktop = test::controlAppearance({false, false});
    Appearance& appearance = Appearance::shared();
    ASSERT_EQ(appearance.current(), AppearanceKind::light);
    std::vector<AppearanceKind> changes;
    QObject receiver;
    QObject::connect(&appearance, &Appearance::changed, &receiver, [&](AppearanceKind kind) { changes.push_back(kind); });

    desktop->state = {true, true};
    ASSERT_TRUE(desktop->onChange);
    desktop->onChange();
    EXPECT_EQ(appearance.current(), AppearanceKind::darkHighContrast);
    EXPECT_EQ(Theme::ink.color(), rgb(0xECEEF1));
    EXPECT_EQ(Theme::inkSoft.color(), rgb(0xC0C8D2));
    EXPECT_EQ(Theme::line.color(), rgb(0x3C4756));

    appearance.setOverride(Appearance::Override::light);
    EXPECT_EQ(appearance.current(), AppearanceKind::lightHighContrast);
    appearance.setOverride(Appearance::Override::light);  // no change, no signal
    EXPECT_EQ(changes, (std::vector<AppearanceKind>{AppearanceKind::darkHighContrast, AppearanceKind::lightHighContrast}));

    test::controlAppearance();
    EXPECT_EQ(appearance.current(), AppearanceKind::light);
}

// The toolkit's own parts (the menu bar and its menus, drop-down lists, stock dialogs) take the
// theme's dark palette in a dark appearance, made before or after the change, and the style's own
// palette again in a light one.
TEST(Appearance, DarkAppearanceGivesTheToolkitsOwnPartsTheDarkPalette) {
    auto desktop = test::controlAppearance({false, false});
    QMenuBar bar;
    QMenu* menu = bar.addMenu(QStringLiteral("File"));
    QComboBox dropdown;
    dropdown.addItems({QStringLiteral("One"), QStringLiteral("Two")});
    const QColor lightWindow = QApplication::style()->standardPalette().color(QPalette::Window);
    EXPECT_EQ(bar.palette().color(QPalette::Window), lightWindow);

    for (const auto& [state, kind] : {std::pair{Appearance::SystemState{true, false}, AppearanceKind::dark},
                                      std::pair{Appearance::SystemState{true, true}, AppearanceKind::darkHighContrast}}) {
        desktop->state = state;
        desktop->onChange();
        QApplication::processEvents();
        ASSERT_EQ(Appearance::shared().current(), kind);
        QMessageBox box;
        const std::vector<std::pair<const char*, QPalette>> parts = {
            {"application", QApplication::palette()}, {"menu bar", bar.palette()}, {"menu", menu->palette()},
            {"drop-down", dropdown.palette()}, {"drop-down list", dropdown.view()->palette()}, {"message box", box.palette()}};
        for (const auto& [name, palette] : parts) {
            EXPECT_EQ(palette.color(QPalette::Window), Theme::groundRaised.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::WindowText), Theme::ink.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::Base), Theme::ground.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::Text), Theme::ink.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::ButtonText), Theme::ink.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::Highlight), Theme::accent.resolved(kind)) << name;
            EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), Theme::inkMute.resolved(kind)) << name;
        }
    }

    Appearance::shared().setOverride(Appearance::Override::light);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightWindow);
    EXPECT_EQ(bar.palette().color(QPalette::Window), lightWindow);
    EXPECT_EQ(dropdown.view()->palette().color(QPalette::Base),
              QApplication::style()->standardPalette().color(QPalette::Base));
    test::controlAppearance();
}

TEST(Appearance, DesktopSourceReadsWithoutTheDesktop) {
    test::kitApp();
    auto source = Appearance::desktopSource();
    const Appearance::SystemState state = source->read();
    source->watch([] {});
    EXPECT_EQ(source->read(), state);
}

TEST(Fonts, SizesAreLogicalPixelsInThePinnedFamilies) {
    test::kitApp();
    const QFontInfo sans(Fonts::system(20, QFont::DemiBold));
    EXPECT_EQ(sans.pixelSize(), 20);
    EXPECT_EQ(sans.family(), QStringLiteral("DejaVu Sans"));
    const QFontInfo mono(Fonts::monospaced(10));
    EXPECT_EQ(mono.pixelSize(), 10);
    EXPECT_EQ(mono.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_DOUBLE_EQ(Fonts::pixels(Fonts::system(13.5)), 13.5);
}

// DejaVu Sans has ExtraLight, Book and Bold upright faces of normal width (its condensed faces
// and the obliques aside): a weight between two faces is drawn by the nearer one.
TEST(Fonts, TextIsDrawnAtTheWeightOfTheFaceThatDrawsIt) {
    test::kitApp();
    struct Case {
        QFont::Weight asked;
        QFont::Weight drawn;
    };
    const Case cases[] = {
        {QFont::Medium, QFont::Normal},      // Book is nearer than Bold
        {QFont::Normal, QFont::Normal},      // a face of its own
        {QFont::Bold, QFont::Bold},          // a face of its own
        {QFont::DemiBold, QFont::DemiBold},  // Bold is nearer, but Qt would embolden a face that is not bold
        {QFont::Light, QFont::Light},        // ExtraLight and Book are as near
    };
    for (const Case& c : cases) {
        const QFont asked = Fonts::kerned(Fonts::system(13, c.asked), 0.5);
        const QFont drawn = Fonts::drawn(asked);
        EXPECT_EQ(drawn.weight(), c.drawn) << c.asked;
        EXPECT_EQ(drawn.family(), asked.family());
        EXPECT_DOUBLE_EQ(drawn.pointSizeF(), asked.pointSizeF());
        EXPECT_DOUBLE_EQ(drawn.letterSpacing(), 0.5);
        // The same pixels as the weight asked.
        auto picture = [](const QFont& font) {
            QImage image(220, 24, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(2, 18), QStringLiteral("Glintwatch 0123 \u2192 Hold"));
            return image;
        };
        EXPECT_EQ(picture(drawn), picture(asked)) << c.asked;
    }
    EXPECT_EQ(Fonts::drawn(Fonts::monospaced(10, QFont::Medium)).weight(), QFont::Normal);
    // A family the desktop does not have keeps the weight asked.
    QFont unknown(QStringLiteral("No Such Family Anywhere"));
    unknown.setWeight(QFont::Medium);
    EXPECT_EQ(Fonts::drawn(unknown).weight(), QFont::Medium);
}

TEST(TextStyles, TitleLetterSpacingFollowsTheSize) {
    test::kitApp();
    for (const auto& [size, kern] : std::vector<std::pair<double, double>>{{21, -0.462}, {15, -0.33}}) {
        const AttributedText title = Theme::tightTitle(QStringLiteral("Held for review"), size, Qt::AlignLeft);
        ASSERT_EQ(title.runs().size(), 1u);
        const QFont& font = title.runs()[0].font;
        EXPECT_NEAR(title.runs()[0].kern, kern, 1e-12);
        // Drawn with that spacing, to the font's 1/64-pixel precision.
        const QFont drawn = title.runs()[0].drawingFont();
        EXPECT_EQ(drawn.letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_NEAR(drawn.letterSpacing(), kern, 1.0 / 64);
        EXPECT_NEAR(Fonts::pixels(font), size, 1e-9);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        EXPECT_EQ(title.runs()[0].color, Theme::ink);
        EXPECT_EQ(title.lineBreak(), AttributedText::LineBreak::truncateTail);
        EXPECT_EQ(title.plainText(), QStringLiteral("Held for review"));
    }
    EXPECT_EQ(Theme::tightTitle(QStringLiteral("x"), 17, Qt::AlignHCenter).alignment(), Qt::AlignHCenter);
}

TEST(TextStyles, EyebrowUpperCasesByTheDefaultMapping) {
    test::kitApp();
    const AttributedText eyebrow = Theme::eyebrow(QStringLiteral("Straße"), Qt::AlignRight);
    EXPECT_EQ(eyebrow.plainText(), QStringLiteral("STRASSE"));
    ASSERT_EQ(eyebrow.runs().size(), 1u);
    EXPECT_EQ(eyebrow.runs()[0].length, 7);
    const QFont& font = eyebrow.runs()[0].font;
    EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_NEAR(Fonts::pixels(font), 10, 1e-9);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_NEAR(eyebrow.runs()[0].kern, 1.5, 1e-12);
    EXPECT_NEAR(eyebrow.runs()[0].drawingFont().letterSpacing(), 1.5, 1.0 / 64);
    EXPECT_EQ(eyebrow.runs()[0].color, Theme::inkMute);
    EXPECT_EQ(eyebrow.alignment(), Qt::AlignRight);
    // Locale-independent: a Turkish dotless mapping does not apply.
    EXPECT_EQ(Theme::upperCasedDefault(QStringLiteral("istanbul")), QStringLiteral("ISTANBUL"));
}

class FormattersTest : public ::testing::Test {
protected:
    const QLocale english{QLocale::English, QLocale::UnitedStates};
};

TEST_F(FormattersTest, MemoryCountsInMultiplesOf1024) {
    const ByteCountFormatter memory(english);
    EXPECT_EQ(memory.string(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(memory.string(512), QStringLiteral("512 bytes"));
    EXPECT_EQ(memory.string(1), QStringLiteral("1 byte"));
    EXPECT_EQ(memory.string(1024), QStringLiteral("1 kB"));
    EXPECT_EQ(memory.string(1000 * 1024), QStringLiteral("1,000 kB"));
    EXPECT_EQ(memory.string(1536 * 1024), QStringLiteral("1.5 MB"));
    EXPECT_EQ(memory.string(std::int64_t(16) * 1024 * 1024 * 1024), QStringLiteral("16 GB"));
    EXPECT_EQ(memory.string(std::int64_t(8) * 1024 * 1024 * 1024 + std::int64_t(512) * 1024 * 1024),
              QStringLiteral("8.5 GB"));
}

TEST_F(FormattersTest, RelativeUsesShortUnitsAndTheLargestUnit) {
    const RelativeDateFormatter relative(english);
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0));
    EXPECT_EQ(relative.string(now.addSecs(-3 * 3600), now), QStringLiteral("3 hr. ago"));
    EXPECT_EQ(relative.string(now.addSecs(-5 * 60), now), QStringLiteral("5 min. ago"));
    EXPECT_EQ(relative.string(now.addDays(2), now), QStringLiteral("in 2 days"));
    EXPECT_EQ(relative.string(now.addDays(-45), now), QStringLiteral("1 mo. ago"));
    EXPECT_EQ(relative.string(now.addSecs(-1), now), QStringLiteral("1 sec. ago"));
    // Less than a second either way is now, never "in 0 sec.".
    for (int milliseconds : {0, 400, -400, 999, -999})
        EXPECT_EQ(relative.string(now.addMSecs(milliseconds), now), QStringLiteral("now")) << milliseconds;
    EXPECT_TRUE(relative.string(QDateTime(), now).isEmpty());
}

TEST_F(FormattersTest, DatesInMediumStyleAndTheMonthDaySkeleton) {
    const QDateTime noon(QDate(2026, 12, 14), QTime(15, 4));
    const DateFormatter medium(DateFormatter::Style::medium, DateFormatter::Style::none, english);
    const DateFormatter absolute(DateFormatter::Style::medium, DateFormatter::Style::shortStyle, english);
    EXPECT_EQ(medium.string(noon), QStringLiteral("Dec 14, 2026"));
    const QString both = absolute.string(noon);
    EXPECT_TRUE(both.startsWith(QStringLiteral("Dec 14, 2026"))) << both.toStdString();
    EXPECT_TRUE(both.contains(QStringLiteral("3:04"))) << both.toStdString();
    EXPECT_EQ(DateFormatter::fromSkeleton(QStringLiteral("MMMd"), english).string(noon), QStringLiteral("Dec 14"));
    EXPECT_EQ(DateFormatter::fromSkeleton(QStringLiteral("MMMd"), QLocale(QLocale::German, QLocale::Germany)).string(noon),
              QStringLiteral("14. Dez."));
    EXPECT_TRUE(medium.string(QDateTime()).isEmpty());
    // The shared formatters exist and format.
    EXPECT_FALSE(Formatters::mediumDate().string(noon).isEmpty());
    EXPECT_FALSE(Formatters::absolute().string(noon).isEmpty());
    EXPECT_FALSE(Formatters::monthDay().string(noon).isEmpty());
    EXPECT_FALSE(Formatters::memory().string(2048).isEmpty());
    EXPECT_FALSE(Formatters::relative().string(noon, noon.addDays(1)).isEmpty());
}

}  // namespace
}  // namespace gw
