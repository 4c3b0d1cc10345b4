#include "ui/kit/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/kit/ResourceBytes.h"

#include <cmath>
#include <string_view>

#include "GlintwatchSymbols.h"
#include "platform/AppPaths.h"

namespace gw::Symbols {

namespace {

// Bounds of what is drawn: beyond these a caller is asking for something unreasonable.
constexpr double maximumSize = 1024;
constexpr double maximumPixelRatio = 8;
// Cached images kept before the cache starts over.
constexpr qsizetype maximumCached = 512;

const build::SymbolEntry* entry(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const std::string_view wanted(utf8.constData(), std::size_t(utf8.size()));
    for (const build::SymbolEntry& candidate : build::symbolTable) {
        if (wanted == candidate.name) return &candidate;
    }
    return nullptr;
}

std::filesystem::path& folderSetting() {
    static std::filesystem::path value;
    return value;
}

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

const char* weightFolder(const build::SymbolEntry& symbol, SymbolWeight weight) {
    if (symbol.fill) return "fill";
    return weight == SymbolWeight::semibold || weight == SymbolWeight::bold ? "bold" : "regular";
}

}  // namespace

bool exists(const QString& name) { return entry(name) != nullptr; }

std::filesystem::path folder() {
    if (!folderSetting().empty()) return folderSetting();
    return AppPaths::resources() / "icons";
}

void setFolder(const std::filesystem::path& path) {
    folderSetting() = path;
    clearCache();
}

void clearCache() { cache().clear(); }

QImage image(const QString& name, double size, SymbolWeight weight, const QColor& color, double pixelRatio) {
    const build::SymbolEntry* symbol = entry(name);
    if (!symbol || !(size > 0) || size > maximumSize || !(pixelRatio > 0) || pixelRatio > maximumPixelRatio ||
        !color.isValid())
        return {};
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(name)
                            .arg(size)
                            .arg(int(weight))
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(pixelRatio);
    if (auto found = cache().constFind(key); found != cache().constEnd()) return found.value();

    const std::filesystem::path file = folder() / weightFolder(*symbol, weight) / (std::string(symbol->icon) + ".svg");
    const std::optional<QByteArray> bytes = ResourceBytes::read(file);
    if (!bytes) return {};
    QSvgRenderer renderer(*bytes);
    if (!renderer.isValid()) return {};
    const int pixels = std::max(1, int(std::lround(size * pixelRatio)));
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // Tint: keep the icon's coverage, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    result.setDevicePixelRatio(pixelRatio);
    if (cache().size() >= maximumCached) cache().clear();
    cache().insert(key, result);
    return result;
}

QPixmap pixmap(const QString& name, double size, SymbolWeight weight, const QColor& color, double pixelRatio) {
    const QImage rendered = image(name, size, weight, color, pixelRatio);
    return rendered.isNull() ? QPixmap() : QPixmap::fromImage(rendered);
}

}  // namespace gw::Symbols
