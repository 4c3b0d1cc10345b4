#include "ui/kit/BrandMark.h"

#include <QFile>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "platform/AppPaths.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/ResourceBytes.h"
#include "ui/kit/Symbols.h"

namespace gw::BrandMark {

namespace {

// Bounds: larger asks are refused, as is an image file larger than this.
constexpr double maximumHeight = 4096;
constexpr double maximumPixelRatio = 8;
constexpr qint64 maximumFileBytes = 1 << 20;

std::filesystem::path& folderSetting() {
    static std::filesystem::path value;
    return value;
}

// Draws the symbol, then the gradient over it with source-atop, at paint time.
class BrandSymbolEngine final : public QIconEngine {
public:
    explicit BrandSymbolEngine(QString name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, render(rect.size(), ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(render(size, 1.0));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min({size.width(), size.height(), int(symbolSize)});
        return QSize(side, side);
    }

    QIconEngine* clone() const override { return new BrandSymbolEngine(name_); }
    QString key() const override { return QStringLiteral("gw-brand-symbol"); }
    bool isNull() override { return false; }

private:
    QImage render(QSize size, double ratio) const {
        const AppearanceKind kind = Appearance::shared().current();
        const double side = std::max(1, std::min(size.width(), size.height()));
        QImage glyph = Symbols::image(name_, side, SymbolWeight::medium, Qt::black, ratio);
        if (glyph.isNull()) return glyph;
        QPainter painter(&glyph);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QLinearGradient gradient(0, 0, 0, side);
        gradient.setColorAt(0, top.resolved(kind));
        gradient.setColorAt(1, bottom.resolved(kind));
        painter.fillRect(QRectF(0, 0, side, side), gradient);
        return glyph;
    }

    QString name_;
};

}  // namespace

std::filesystem::path imagesFolder() {
    if (!folderSetting().empty()) return folderSetting();
    return AppPaths::resources() / "images";
}

void setImagesFolder(const std::filesystem::path& folder) { folderSetting() = folder; }

QIcon symbol(const QString& name) {
    if (!Symbols::exists(name)) return QIcon();
    return QIcon(new BrandSymbolEngine(name));
}

std::optional<QImage> mark(double height, double pixelRatio) {
    if (!(height > 0) || height > maximumHeight || !(pixelRatio > 0) || pixelRatio > maximumPixelRatio)
        return std::nullopt;
    const std::optional<QByteArray> data = ResourceBytes::read(imagesFolder() / markFileName);
    if (!data || data->size() > maximumFileBytes) return std::nullopt;
    QSvgRenderer renderer(*data);
    if (!renderer.isValid()) return std::nullopt;
    const QSizeF loaded = renderer.defaultSize();
    if (loaded.isEmpty()) return std::nullopt;
    const double width = loaded.width() / std::max(loaded.height(), 1.0) * height;
    if (width > maximumHeight * 8) return std::nullopt;
    const QSize pixels(std::max(1, int(std::lround(width * pixelRatio))), std::max(1, int(std::lround(height * pixelRatio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

}  // namespace gw::BrandMark
