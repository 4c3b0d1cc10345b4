// The symbol catalog: every symbol name the windows use draws, tinted and cached.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <filesystem>

#include "tests/ui/kit/KitTestApp.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/ResourceBytes.h"
#include "ui/kit/Symbols.h"

namespace gw {
namespace {

// Every symbol name the windows use.
const char* const usedSymbols[] = {
    "arrow.down.circle", "arrow.left", "arrow.triangle.2.circlepath", "arrow.up.forward.square", "bell",
    "calendar", "checkmark.circle", "checkmark.circle.fill", "checkmark.icloud", "checkmark.shield",
    "checkmark.shield.fill", "chevron.down", "chevron.left.forwardslash.chevron.right", "chevron.right",
    "chevron.up", "chevron.up.chevron.down", "cloud", "cloud.fill", "cursorarrow.click.2",
    "exclamationmark.bubble", "exclamationmark.shield.fill", "exclamationmark.triangle",
    "exclamationmark.triangle.fill", "eye", "gearshape", "globe", "hand.raised", "hand.raised.fill", "house",
    "icloud", "icloud.and.arrow.up", "info.circle", "link", "list.bullet", "list.bullet.rectangle",
    "lock.shield.fill", "macwindow", "magnifyingglass", "minus.circle", "minus.circle.fill", "paperplane.fill",
    "pause.circle", "questionmark", "safari", "shield", "shield.lefthalf.filled", "sparkles.rectangle.stack",
    "xmark.circle",
};

int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++count;
    return count;
}

class SymbolsTest : public ::testing::Test {
protected:
    void SetUp() override { test::kitApp(); }
};

TEST_F(SymbolsTest, EveryUsedNameDrawsAtEverySize) {
    for (const char* name : usedSymbols) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Symbols::exists(QString::fromLatin1(name)));
        for (int size : {12, 16, 24}) {
            for (SymbolWeight weight : {SymbolWeight::regular, SymbolWeight::semibold}) {
                const QImage image = Symbols::image(QString::fromLatin1(name), size, weight, Qt::black);
                ASSERT_FALSE(image.isNull()) << size;
                EXPECT_EQ(image.size(), QSize(size, size));
                EXPECT_GT(opaquePixels(image), size) << size;
            }
        }
    }
}

TEST_F(SymbolsTest, UnknownNamesAndUnreasonableRequestsDrawNothing) {
    EXPECT_FALSE(Symbols::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Symbols::image(QStringLiteral("no.such.symbol"), 16, SymbolWeight::regular, Qt::black).isNull());
    EXPECT_TRUE(Symbols::image(QString(), 16, SymbolWeight::regular, Qt::black).isNull());
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("gearshape "), 16, SymbolWeight::regular, Qt::black).isNull());
    EXPECT_TRUE(Symbols::image(QStringLiteral("gearshape"), 0, SymbolWeight::regular, Qt::black).isNull());
    EXPECT_TRUE(Symbols::image(QStringLiteral("gearshape"), 100000, SymbolWeight::regular, Qt::black).isNull());
    EXPECT_TRUE(Symbols::image(QStringLiteral("gearshape"), 16, SymbolWeight::regular, QColor()).isNull());
}

TEST_F(SymbolsTest, TintedAtThePixelRatioAndCached) {
    const QColor tint(0x12, 0x65, 0x2E);
    const QImage image = Symbols::image(QStringLiteral("checkmark.circle.fill"), 24, SymbolWeight::medium, tint, 2.0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
    // Every fully covered pixel is the tint.
    int solid = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() != 255) continue;
            ++solid;
            EXPECT_EQ(pixel.rgb(), tint.rgb());
        }
    }
    EXPECT_GT(solid, 100);

    const QImage again = Symbols::image(QStringLiteral("checkmark.circle.fill"), 24, SymbolWeight::medium, tint, 2.0);
    EXPECT_EQ(again.cacheKey(), image.cacheKey());
    const QImage otherColour = Symbols::image(QStringLiteral("checkmark.circle.fill"), 24, SymbolWeight::medium, Qt::red, 2.0);
    EXPECT_NE(otherColour.cacheKey(), image.cacheKey());
    // The outline weights draw different files.
    const QImage regular = Symbols::image(QStringLiteral("gearshape"), 24, SymbolWeight::regular, Qt::black);
    const QImage bold = Symbols::image(QStringLiteral("gearshape"), 24, SymbolWeight::bold, Qt::black);
    EXPECT_LT(opaquePixels(regular), opaquePixels(bold));
}

// The uninstall removes the installed pictures while its alerts, the main window and the tray are
// still on screen: pictures kept before the files go are still drawn, at sizes and in colours never
// drawn before, after they are gone; a folder not kept draws nothing once gone (the files are
// really read from where the test put them).
TEST_F(SymbolsTest, PicturesKeptBeforeTheFilesGoAreStillDrawnAfter) {
    namespace fs = std::filesystem;
    const fs::path savedIcons = Symbols::folder();
    const fs::path savedImages = BrandMark::imagesFolder();
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const fs::path icons = fs::path(folder.path().toStdString()) / "icons";
        const fs::path images = fs::path(folder.path().toStdString()) / "images";
        fs::copy(fs::path(GW_SHARE_DIR) / "icons", icons, fs::copy_options::recursive);
        fs::copy(fs::path(GW_SHARE_DIR) / "images", images, fs::copy_options::recursive);
        Symbols::setFolder(icons);
        BrandMark::setImagesFolder(images);
        ResourceBytes::clear();
        Symbols::clearCache();
        // Drawn once while the files are there, as the open windows were.
        ASSERT_GT(opaquePixels(Symbols::image("info.circle", 32, SymbolWeight::regular, Qt::black)), 0);
        ASSERT_TRUE(BrandMark::mark(26).has_value());
        if (keep) {
            ResourceBytes::keep(icons);
            ResourceBytes::keep(images);
        } else {
            ResourceBytes::clear();
        }
        fs::remove_all(icons);
        fs::remove_all(images);
        Symbols::clearCache();

        const QImage alertIcon = Symbols::image("exclamationmark.triangle.fill", 37, SymbolWeight::regular, Qt::red, 2);
        EXPECT_EQ(opaquePixels(alertIcon) > 0, keep) << "the closing alert's icon";
        EXPECT_EQ(BrandMark::mark(31, 2).has_value(), keep) << "the main window's brand mark";
        EXPECT_EQ(!BrandMark::symbol("shield.lefthalf.filled").pixmap(40, 40).isNull() &&
                      opaquePixels(BrandMark::symbol("shield.lefthalf.filled").pixmap(40, 40).toImage()) > 0,
                  keep)
            << "a brand symbol";
    }
    ResourceBytes::clear();
    Symbols::clearCache();
    Symbols::setFolder(savedIcons);
    BrandMark::setImagesFolder(savedImages);
}

}  // namespace
}  // namespace gw
