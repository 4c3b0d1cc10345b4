#include "ui/menubar/StatusIcon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/BrandMark.h"
#include "ui/menubar/StatusItem.h"

namespace gw {
namespace {

using StatusIcon::Variant;

class StatusIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::kitApp();
        // No artwork: the drawn glyph.
        ASSERT_TRUE(empty_.isValid());
        BrandMark::setImagesFolder(empty_.path().toStdString());
        StatusIcon::clearCache();
    }

    static int alpha(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

    static QImage filled(int side, double ratio, QRect opaque) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(opaque, Qt::black);
        painter.end();
        image.setDevicePixelRatio(ratio);
        return image;
    }

    QTemporaryDir empty_;
};

TEST_F(StatusIconTest, SlashErasesAChannelAndDrawsTheSlashInItsMiddle) {
    // A fully covered square of 48 logical pixels at ratio 2: the rising diagonal runs along
    // x + y = 96 pixels; the slash is 3 pixels wide, the channel 7.2.
    const QImage slashed = StatusIcon::slashed(filled(96, 2, QRect(0, 0, 96, 96)));
    EXPECT_EQ(alpha(slashed, 47, 48), 255);  // on the line: the slash
    // Pixels lying wholly between 1.5 and 3.6 pixels from the line, on either side: the channel.
    EXPECT_LT(alpha(slashed, 50, 49), 10);
    EXPECT_LT(alpha(slashed, 45, 46), 10);
    // Beyond it the glyph is untouched, as is a corner far from the line.
    EXPECT_EQ(alpha(slashed, 53, 49), 255);
    EXPECT_EQ(alpha(slashed, 4, 4), 255);
    // The slash stops 14% short of the edges.
    EXPECT_EQ(alpha(slashed, 2, 93), 255);
}

TEST_F(StatusIconTest, BadgeIsADotInTheBottomRightWithAClearRing) {
    // 48 logical pixels at ratio 2: the dot's square is 16.32 wide at (31.68, 31.68), centre 39.84.
    const QImage badged = StatusIcon::withBadge(filled(96, 2, QRect(0, 0, 96, 96)));
    EXPECT_EQ(badged.devicePixelRatio(), 2.0);
    // The dot.
    EXPECT_EQ(alpha(badged, 79, 79), 255);
    EXPECT_EQ(alpha(badged, 70, 79), 255);
    // The ring between 8.16 and 9.16 from the centre (17.2 pixels left of it at ratio 2) is clear.
    EXPECT_LT(alpha(badged, 62, 79), 30);
    EXPECT_LT(alpha(badged, 79, 62), 30);
    // Beyond the ring and elsewhere the glyph stays.
    EXPECT_EQ(alpha(badged, 58, 79), 255);
    EXPECT_EQ(alpha(badged, 4, 4), 255);
    EXPECT_EQ(alpha(badged, 95, 4), 255);
}

TEST_F(StatusIconTest, HollowLeavesAnOutlineOfTheGlyph) {
    const QImage hollow = StatusIcon::hollow(filled(48, 1, QRect(16, 16, 16, 16)));
    EXPECT_EQ(alpha(hollow, 24, 24), 0);   // the inside is erased
    EXPECT_EQ(alpha(hollow, 17, 24), 0);   // up to the edge
    EXPECT_GT(alpha(hollow, 32, 24), 150);  // a 1.3-pixel band outside it
    EXPECT_GT(alpha(hollow, 15, 24), 150);
    EXPECT_GT(alpha(hollow, 24, 32), 150);
    EXPECT_EQ(alpha(hollow, 35, 24), 0);   // and nothing beyond
}

// The outline is worked out pixel by pixel; it is the picture a painter makes by drawing the
// glyph at the sixteen offsets and erasing the glyph itself, at whole pixels at ratio 1 and
// interpolated at ratio 2.
TEST_F(StatusIconTest, HollowIsThePaintersOutline) {
    BrandMark::setImagesFolder(std::filesystem::path(GW_SHARE_DIR) / "images");
    struct Case {
        double height;
        double ratio;
        int largest;
        double mean;
    };
    // The painter interpolates with coarser weights than the outline's: at ratio 2 a pixel of an
    // edge may differ by a fifth of full coverage, the whole by a few levels.
    for (const Case& c :
         {Case{18, 1, 2, 0.1}, Case{48, 1, 2, 0.1}, Case{18, 2, 64, 2.5}, Case{24, 2, 64, 2.5}}) {
        const QImage base = StatusIcon::baseImage(c.height, c.ratio);
        QImage painted(base.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        painted.setDevicePixelRatio(c.ratio);
        QPainter painter(&painted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int k = 0; k < 16; ++k) {
            const double angle = k * 22.5 * std::numbers::pi / 180.0;
            painter.drawImage(QPointF(1.3 * std::cos(angle), -1.3 * std::sin(angle)), base);
        }
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(QPointF(0, 0), base);
        painter.end();

        const QImage hollow = StatusIcon::hollow(base);
        ASSERT_EQ(hollow.size(), base.size());
        EXPECT_EQ(hollow.devicePixelRatio(), c.ratio);
        int largest = 0;
        long total = 0;
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                const int difference = std::abs(alpha(hollow, x, y) - alpha(painted, x, y));
                largest = std::max(largest, difference);
                total += difference;
            }
        }
        EXPECT_LE(largest, c.largest) << c.height << "@" << c.ratio;
        EXPECT_LE(double(total) / (base.width() * base.height()), c.mean) << c.height << "@" << c.ratio;
    }
}

TEST_F(StatusIconTest, VariantsAtHeight48) {
    // The body's centre lies at grid (12, 12): pixel (24, 24) at height 48.
    const QImage checking = StatusIcon::image(Variant::checking, false, 48);
    const QImage paused = StatusIcon::image(Variant::paused, false, 48);
    const QImage notChecking = StatusIcon::image(Variant::notChecking, false, 48);
    const QImage badged = StatusIcon::image(Variant::checking, true, 48);
    EXPECT_EQ(checking.size(), QSize(48, 48));
    EXPECT_EQ(alpha(checking, 24, 24), 255);
    EXPECT_EQ(alpha(checking, 25, 24), 255);
    EXPECT_GT(alpha(paused, 23, 24), 220);  // the slash
    EXPECT_LT(alpha(paused, 25, 24), 60);   // its channel through the body
    EXPECT_EQ(alpha(notChecking, 24, 24), 0);       // hollow inside
    EXPECT_GT(alpha(notChecking, 30, 24), 150);     // outline at the body's right edge (30.4)
    EXPECT_EQ(alpha(checking, 40, 40), 0);          // no dot without the badge
    EXPECT_EQ(alpha(badged, 40, 40), 255);          // the dot
    EXPECT_EQ(alpha(badged, 24, 24), 255);          // the glyph stays
    for (const QImage& image : {checking, paused, notChecking, badged}) {
        EXPECT_EQ(image.text(QStringLiteral("Description")), QStringLiteral("Glintwatch"));
    }
}

TEST_F(StatusIconTest, EachImageIsBuiltOnceAndOneHeightHasSixEntries) {
    const QImage first = StatusIcon::image(Variant::paused, true, 18);
    const QImage second = StatusIcon::image(Variant::paused, true, 18);
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(first.size(), QSize(18, 18));
    for (Variant variant : {Variant::checking, Variant::paused, Variant::notChecking}) {
        for (bool badge : {false, true}) StatusIcon::image(variant, badge, 18);
    }
    EXPECT_EQ(StatusIcon::cacheSize(), 6u);
    StatusIcon::image(Variant::checking, false, 18, 2.0);
    EXPECT_EQ(StatusIcon::cacheSize(), 7u);
    EXPECT_EQ(StatusIcon::image(Variant::checking, false, 18, 2.0).size(), QSize(36, 36));
}

TEST_F(StatusIconTest, RenderingsForLightAndDarkPanels) {
    const QImage dark = StatusIcon::rendering(Variant::checking, false, 48, true);
    const QImage light = StatusIcon::rendering(Variant::checking, false, 48, false);
    EXPECT_EQ(QColor(dark.pixel(24, 24)), QColor(Qt::white));
    EXPECT_LT(qGray(light.pixel(24, 24)), 60);
    EXPECT_EQ(alpha(dark, 2, 2), 0);
    EXPECT_EQ(alpha(light, 2, 2), 0);
}

// The tray icon sits on the desktop's panel: its glyph is dark on a light panel and light on a dark
// one, whatever appearance the application chose for its own windows, and follows the panel when
// the desktop switches.
TEST_F(StatusIconTest, TheTrayGlyphFollowsThePanelNotTheApplication) {
    auto application = test::controlAppearance({false, false});
    auto panel = std::make_shared<test::FakeAppearanceSource::Shared>();
    TrayStatusItem item(std::make_shared<test::FakeAppearanceSource>(panel));
    auto centre = [&] { return QColor(item.tray()->icon().pixmap(48, 48).toImage().pixel(24, 24)); };

    Appearance::shared().setOverride(Appearance::Override::dark);
    item.setGlyph(Variant::checking, false);
    EXPECT_LT(qGray(centre().rgb()), 60) << "dark on the light panel beside dark windows";

    panel->state = {true, false};
    ASSERT_TRUE(panel->onChange);
    panel->onChange();
    EXPECT_EQ(centre(), QColor(Qt::white)) << "light once the panel turns dark";

    Appearance::shared().setOverride(Appearance::Override::light);
    item.setGlyph(Variant::paused, false);
    EXPECT_EQ(centre(), QColor(Qt::white)) << "light windows leave the dark panel's glyph light";

    test::controlAppearance();
}

// The symbolic glyphs the build makes for StatusNotifierItem hosts are the shapes drawn for an
// XEmbed tray, in one colour the host replaces (the icon theme's text colour); the tray's icon
// names them only where the desktop's icon theme has them.
TEST_F(StatusIconTest, TheSymbolicGlyphsAreTheDrawnShapesInOneRecolourableColour) {
    BrandMark::setImagesFolder(std::filesystem::path(GW_SHARE_DIR) / "images");
    StatusIcon::clearCache();
    const std::filesystem::path share = std::filesystem::path(GW_SHARE_DIR).parent_path();
    const std::filesystem::path apps = share / "icons/hicolor/scalable/apps";
    for (Variant variant : {Variant::checking, Variant::paused, Variant::notChecking}) {
        for (bool badged : {false, true}) {
            const QString name = StatusIcon::symbolicName(variant, badged);
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(name.endsWith(QLatin1String("-symbolic")));
            const std::filesystem::path file = apps / (name.toStdString() + ".svg");
            std::ifstream in(file);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(text.empty()) << file;
            EXPECT_NE(text.find("class=\"ColorScheme-Text\" fill=\"currentColor\""), std::string::npos);
            EXPECT_EQ(text.find("<path"), text.rfind("<path")) << "one path";
            EXPECT_EQ(text.find("stroke"), std::string::npos) << "filled only: hosts recolour fills";
            QSvgRenderer renderer(QString::fromStdString(file.string()));
            ASSERT_TRUE(renderer.isValid());
            QImage rendered(72, 72, QImage::Format_ARGB32_Premultiplied);
            rendered.fill(Qt::transparent);
            {
                QPainter painter(&rendered);
                renderer.render(&painter, QRectF(0, 0, 72, 72));
            }
            // The tray's 18-pixel glyph, at four times its pixels.
            const QImage drawn = StatusIcon::image(variant, badged, 18, 4.0);
            int both = 0;
            int either = 0;
            for (int y = 0; y < 72; ++y) {
                for (int x = 0; x < 72; ++x) {
                    const bool a = alpha(rendered, x, y) >= 128;
                    const bool b = alpha(drawn, x, y) >= 128;
                    both += a && b;
                    either += a || b;
                }
            }
            ASSERT_GT(either, 0);
            EXPECT_GE(double(both) / either, 0.9) << "the same shape as the drawn glyph";
        }
    }
    const QString checking = StatusIcon::symbolicName(Variant::checking, false);
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/nonexistent");
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(share.string()));
    EXPECT_TRUE(StatusIcon::symbolicInstalled(checking));
    EXPECT_EQ(StatusIcon::trayIcon(Variant::checking, false, false).name(), checking);
    qputenv("XDG_DATA_DIRS", "/nonexistent:relative/share");
    EXPECT_FALSE(StatusIcon::symbolicInstalled(checking));
    EXPECT_TRUE(StatusIcon::trayIcon(Variant::checking, false, false).name().isEmpty());
    EXPECT_FALSE(StatusIcon::trayIcon(Variant::checking, false, false).pixmap(18, 18).isNull());
    qputenv("XDG_DATA_DIRS", dirs);
    if (home.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", home);
}

TEST_F(StatusIconTest, TheShippedGlyphIsTheBrandMarksShieldAndEye) {
    const QImage drawn = StatusIcon::image(Variant::checking, false, 48, 1);
    BrandMark::setImagesFolder(std::filesystem::path(GW_SHARE_DIR) / "images");
    StatusIcon::clearCache();
    const QImage shipped = StatusIcon::image(Variant::checking, false, 48, 1);
    ASSERT_EQ(shipped.size(), QSize(48, 48));
    // The eye's white is clear above the iris, where the drawn fallback's body is solid.
    EXPECT_EQ(alpha(drawn, 24, 16), 255);
    EXPECT_LT(alpha(shipped, 24, 16), 20);
    // The iris and the shield around the eye are solid; the corners outside the shield are clear.
    EXPECT_EQ(alpha(shipped, 24, 24), 255);
    EXPECT_EQ(alpha(shipped, 24, 6), 255);
    EXPECT_EQ(alpha(shipped, 24, 40), 255);
    EXPECT_EQ(alpha(shipped, 1, 46), 0);
    EXPECT_EQ(alpha(shipped, 46, 46), 0);
    // One colour only, the tray's to choose (a template).
    for (int y = 0; y < shipped.height(); ++y) {
        for (int x = 0; x < shipped.width(); ++x) {
            const QRgb pixel = shipped.pixel(x, y);
            ASSERT_EQ(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 0) << x << "," << y;
        }
    }
}

// The build renders the glyph's SVG into "status-icon.png", which is read first, so that drawing
// the tray icon needs no Qt Svg; scaled to the tray's sizes it is the SVG's own rendering at
// those sizes, to within the antialiasing of an edge.
TEST_F(StatusIconTest, TheRenderedPngIsPreferredAndLooksLikeTheSvg) {
    const std::filesystem::path shipped = std::filesystem::path(GW_SHARE_DIR) / "images";
    ASSERT_TRUE(std::filesystem::exists(shipped / "status-icon.png"));
    BrandMark::setImagesFolder(shipped);
    QSvgRenderer svg(QString::fromStdString((shipped / "status-icon.svg").string()));
    ASSERT_TRUE(svg.isValid());
    struct Case {
        double height;
        double ratio;
    };
    for (const Case& c : {Case{18, 1}, Case{18, 2}, Case{20, 2}, Case{48, 1}, Case{72, 2}}) {
        StatusIcon::clearCache();
        const QImage fromPng = StatusIcon::image(Variant::checking, false, c.height, c.ratio);
        const int side = static_cast<int>(std::lround(c.height * c.ratio));
        ASSERT_EQ(fromPng.size(), QSize(side, side)) << c.height << "@" << c.ratio;
        EXPECT_EQ(fromPng.devicePixelRatio(), c.ratio);
        QImage fromSvg(side, side, QImage::Format_ARGB32_Premultiplied);
        fromSvg.fill(Qt::transparent);
        QPainter painter(&fromSvg);
        svg.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        int largest = 0;
        long total = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int difference = std::abs(alpha(fromPng, x, y) - alpha(fromSvg, x, y));
                largest = std::max(largest, difference);
                total += difference;
                ASSERT_EQ(qRed(fromPng.pixel(x, y)) + qGreen(fromPng.pixel(x, y)) + qBlue(fromPng.pixel(x, y)), 0);
            }
        }
        EXPECT_LE(largest, 40) << c.height << "@" << c.ratio;
        EXPECT_LE(double(total) / (side * side), 2.5) << c.height << "@" << c.ratio;
    }

    // Read first: a PNG beside the SVG decides the glyph, here a solid square.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path root = folder.path().toStdString();
    std::filesystem::copy_file(shipped / "status-icon.svg", root / "status-icon.svg");
    QImage square(144, 144, QImage::Format_ARGB32);
    square.fill(Qt::black);
    ASSERT_TRUE(square.save(QString::fromStdString((root / "status-icon.png").string()), "PNG"));
    BrandMark::setImagesFolder(root);
    StatusIcon::clearCache();
    const QImage chosen = StatusIcon::image(Variant::checking, false, 18, 2);
    EXPECT_EQ(alpha(chosen, 0, 0), 255);
    EXPECT_EQ(alpha(chosen, 35, 35), 255);
    // A PNG that cannot be read leaves the SVG to draw the glyph: its corners are clear.
    std::ofstream(root / "status-icon.png", std::ios::trunc) << "not a picture";
    StatusIcon::clearCache();
    const QImage fallback = StatusIcon::image(Variant::checking, false, 18, 2);
    EXPECT_EQ(alpha(fallback, 0, 35), 0);
    EXPECT_EQ(alpha(fallback, 18, 18), 255);
}

// The uninstall removes the installed theme while the tray icon still names its glyph there (a
// StatusNotifierItem host then draws a generic icon): told that the theme changed, the tray sets
// its icon again, by its pictures alone.
TEST_F(StatusIconTest, ATrayIconNamedFromAThemeThatGoesIsSetAgainWithoutTheName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path share = folder.path().toStdString();
    const QString checking = StatusIcon::symbolicName(Variant::checking, false);
    const std::filesystem::path glyph =
        share / "icons/hicolor/scalable/apps" / (checking.toStdString() + ".svg");
    std::filesystem::create_directories(glyph.parent_path());
    std::ofstream(glyph) << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"/>";
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/nonexistent");
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(share.string()));
    {
        TrayStatusItem item(
            std::make_shared<test::FakeAppearanceSource>(std::make_shared<test::FakeAppearanceSource::Shared>()));
        item.setGlyph(Variant::checking, false);
        EXPECT_EQ(item.tray()->icon().name(), checking);
        std::filesystem::remove_all(share / "icons");
        StatusIcon::iconThemeChanged();
        EXPECT_TRUE(item.tray()->icon().name().isEmpty()) << "no name a host can no longer find";
        EXPECT_FALSE(item.tray()->icon().pixmap(18, 18).isNull()) << "the pictures stay";
    }
    StatusIcon::iconThemeChanged();  // a tray item that is gone is not called
    qputenv("XDG_DATA_DIRS", dirs);
    if (home.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", home);
}

TEST_F(StatusIconTest, StateMapping) {
    EXPECT_EQ(StatusIcon::variantFor(AppState::checking), Variant::checking);
    EXPECT_EQ(StatusIcon::variantFor(AppState::paused), Variant::paused);
    EXPECT_EQ(StatusIcon::variantFor(AppState::notDefaultBrowser), Variant::notChecking);
    EXPECT_EQ(StatusIcon::variantName(Variant::notChecking), "notChecking");
}

}  // namespace
}  // namespace gw
