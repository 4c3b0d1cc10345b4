#include "ui/menubar/StatusIcon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "BuildConfig.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/ResourceBytes.h"

namespace gw::StatusIcon {

namespace {

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> table;
    return table;
}

QString decimal(double value) {
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0"))) text.chop(1);
    return text;
}

QString keyFor(Variant variant, bool badged, double height, double pixelRatio) {
    QString key = QString::fromLatin1(variantName(variant).data(), static_cast<qsizetype>(variantName(variant).size())) +
                  QLatin1Char('|') + QLatin1String(badged ? "true" : "false") + QLatin1Char('|') + decimal(height);
    if (pixelRatio != 1.0) key += QLatin1String("|@") + decimal(pixelRatio);
    return key;
}

// A clear image of `height` logical pixels square at the pixel ratio.
QImage blank(double height, double pixelRatio) {
    const int side = std::max(1, static_cast<int>(std::lround(height * pixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

QImage blankLike(const QImage& base) {
    QImage image(base.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(base.devicePixelRatio());
    return image;
}

QSizeF logicalSize(const QImage& image) { return QSizeF(image.size()) / image.devicePixelRatio(); }

// The mask's coverage at `side` pixels square, each pixel the average of the source pixels it
// covers. The build renders the PNG at a whole multiple of the tray's sizes: those are averaged
// here over whole squares of pixels (drawing the tray's glyph then needs none of Qt's scaling);
// other sizes are Qt's smooth scaling.
QImage shrunk(const QImage& source, int side) {
    if (source.width() != source.height() || source.width() % side != 0) {
        return source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const int factor = source.width() / side;
    const int area = factor * factor;
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < side; ++x) {
            int sum = 0;
            for (int sy = y * factor; sy < (y + 1) * factor; ++sy) {
                for (int sx = x * factor; sx < (x + 1) * factor; ++sx) sum += qAlpha(source.pixel(sx, sy));
            }
            line[x] = qRgba(0, 0, 0, (sum + area / 2) / area);
        }
    }
    return result;
}

QImage resourceImage(double height, double pixelRatio) {
    const std::filesystem::path folder = BrandMark::imagesFolder();
    const QString png = QString::fromStdString((folder / "status-icon.png").string());
    const QString svg = QString::fromStdString((folder / "status-icon.svg").string());
    QImage result = blank(height, pixelRatio);
    if (std::optional<QByteArray> bytes = ResourceBytes::read(png.toStdString())) {
        // Read as PNG only: a reader left to detect the format asks every image plugin first,
        // loading them all.
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        reader.setAutoDetectImageFormat(false);
        const QImage loaded = reader.read();
        if (!loaded.isNull()) {
            QImage scaled = shrunk(loaded, result.width());
            scaled.setDevicePixelRatio(pixelRatio);
            return scaled;
        }
    }
    if (const std::optional<QByteArray> bytes = ResourceBytes::read(svg.toStdString())) {
        QSvgRenderer renderer(*bytes);
        if (renderer.isValid()) {
            QPainter painter(&result);
            renderer.render(&painter, QRectF(QPointF(0, 0), logicalSize(result)));
            return result;
        }
    }
    return {};
}

}  // namespace

std::string_view variantName(Variant variant) {
    switch (variant) {
    case Variant::checking: return "checking";
    case Variant::paused: return "paused";
    case Variant::notChecking: return "notChecking";
    }
    return "checking";
}

Variant variantFor(AppState state) {
    switch (state) {
    case AppState::paused: return Variant::paused;
    case AppState::notDefaultBrowser: return Variant::notChecking;
    case AppState::checking: break;
    }
    return Variant::checking;
}

void draw(QPainter& painter, const QRectF& rect) {
    const double s = std::min(rect.width(), rect.height()) / 24.0;
    const auto at = [&](double x, double y) { return QPointF(rect.left() + x * s, rect.top() + y * s); };
    const auto fill = [&](std::initializer_list<QPointF> points) {
        QPainterPath path;
        bool first = true;
        for (const QPointF& point : points) {
            if (first) {
                path.moveTo(point);
                first = false;
            } else {
                path.lineTo(point);
            }
        }
        path.closeSubpath();
        painter.fillPath(path, Qt::black);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fill({at(12, 2), at(15.2, 8.2), at(15.2, 16.6), at(8.8, 16.6), at(8.8, 8.2)});
    fill({at(8.8, 12.8), at(5.6, 18.6), at(8.8, 16.6)});
    fill({at(15.2, 12.8), at(18.4, 18.6), at(15.2, 16.6)});
    fill({at(10.6, 19), at(13.4, 19), at(12, 22.4)});
    painter.restore();
}

QImage baseImage(double height, double pixelRatio) {
    QImage fromResource = resourceImage(height, pixelRatio);
    if (!fromResource.isNull()) return fromResource;
    QImage drawn = blank(height, pixelRatio);
    QPainter painter(&drawn);
    draw(painter, QRectF(QPointF(0, 0), logicalSize(drawn)));
    return drawn;
}

QImage slashed(const QImage& base) {
    QImage result = blankLike(base);
    const QSizeF size = logicalSize(base);
    const double w = size.width();
    const double h = size.height();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), base);
    // From the lower left to the upper right.
    const QLineF line(QPointF(0.14 * w, h - 0.14 * h), QPointF(w - 0.14 * w, 0.14 * h));
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(QPen(Qt::black, 3.6, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(line);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(line);
    return result;
}

QImage hollow(const QImage& base) {
    // Worked out on the coverage alone (the glyph is black), pixel by pixel: the tray's glyph is
    // then made without a painter, whose drawing code an idle application would otherwise keep.
    const QImage source = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    const auto coverage = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return qAlpha(reinterpret_cast<const QRgb*>(source.constScanLine(y))[x]) / 255.0;
    };
    const double reach = 1.3 * source.devicePixelRatio();
    // As a painter draws them: an image only moved lands on whole pixels, one also scaled to a
    // pixel ratio other than 1 is interpolated.
    const bool wholePixels = source.devicePixelRatio() == 1.0;
    const auto at = [width](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    };
    std::vector<double> drawn(at(0, height), 0.0);
    for (int k = 0; k < 16; ++k) {
        // The image moved a sixteenth of a turn further each time, counter-clockwise from the
        // positive x axis: by (reach cos, -reach sin) pixels (y grows downwards here), each pixel
        // interpolated between the four source pixels around it, and laid over what is drawn.
        const double angle = k * std::numbers::pi / 8;
        double dx = reach * std::cos(angle);
        double dy = -reach * std::sin(angle);
        if (wholePixels) {
            dx = std::round(dx);
            dy = std::round(dy);
        }
        const int shiftX = static_cast<int>(std::floor(-dx));
        const int shiftY = static_cast<int>(std::floor(-dy));
        const double fx = -dx - shiftX;
        const double fy = -dy - shiftY;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int sx = x + shiftX;
                const int sy = y + shiftY;
                const double a = (1 - fy) * ((1 - fx) * coverage(sx, sy) + fx * coverage(sx + 1, sy)) +
                                 fy * ((1 - fx) * coverage(sx, sy + 1) + fx * coverage(sx + 1, sy + 1));
                double& under = drawn[at(x, y)];
                under = a + under * (1 - a);
            }
        }
    }
    // Then the image itself erased.
    QImage result = blankLike(source);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double kept = drawn[at(x, y)] * (1 - coverage(x, y));
            line[x] = qRgba(0, 0, 0, static_cast<int>(kept * 255 + 0.5));
        }
    }
    return result;
}

QImage withBadge(const QImage& base) {
    QImage result = blankLike(base);
    const QSizeF size = logicalSize(base);
    const double d = 0.34 * size.width();
    const QRectF badge(size.width() - d, size.height() - d, d, d);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), base);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.drawEllipse(badge.adjusted(-1, -1, 1, 1));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawEllipse(badge);
    return result;
}

QImage image(Variant variant, bool badged, double height, double pixelRatio) {
    if (!(pixelRatio > 0)) pixelRatio = 1.0;
    const QString key = keyFor(variant, badged, height, pixelRatio);
    const auto found = cache().constFind(key);
    if (found != cache().constEnd()) return *found;
    const QImage base = baseImage(height, pixelRatio);
    QImage result;
    switch (variant) {
    case Variant::paused: result = slashed(base); break;
    case Variant::notChecking: result = hollow(base); break;
    case Variant::checking: result = base; break;
    }
    if (badged) result = withBadge(result);
    result.setText(QStringLiteral("Description"), QStringLiteral("Glintwatch"));
    cache().insert(key, result);
    return result;
}

QImage rendering(Variant variant, bool badged, double height, bool darkPanel, double pixelRatio) {
    // The colour where the mask covers, in proportion (premultiplied), set pixel by pixel rather
    // than filled with a painter, as hollow() is.
    QImage coloured =
        image(variant, badged, height, pixelRatio).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = darkPanel ? qRgb(0xFF, 0xFF, 0xFF) : qRgb(0x1A, 0x1D, 0x21);
    for (int y = 0; y < coloured.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(coloured.scanLine(y));
        for (int x = 0; x < coloured.width(); ++x) {
            line[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), qAlpha(line[x])));
        }
    }
    return coloured;
}

QString symbolicName(Variant variant, bool badged) {
    QString state;
    switch (variant) {
    case Variant::checking: state = QStringLiteral("checking"); break;
    case Variant::paused: state = QStringLiteral("paused"); break;
    case Variant::notChecking: state = QStringLiteral("not-checking"); break;
    }
    return QLatin1String(build::appID) + QLatin1String("-tray-") + state + QLatin1String(badged ? "-held" : "") +
           QLatin1String("-symbolic");
}

bool symbolicInstalled(const QString& name) {
    // Where a desktop's icon theme lookup finds the application's own icons.
    const auto absolute = [](const char* variable) -> QString {
        const QString value = qEnvironmentVariable(variable);
        return value.startsWith(QLatin1Char('/')) ? value : QString();
    };
    QStringList folders;
    const QString dataHome = absolute("XDG_DATA_HOME");
    folders << (dataHome.isEmpty() ? QDir::homePath() + QLatin1String("/.local/share") : dataHome);
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (folder.startsWith(QLatin1Char('/'))) folders << folder;
    }
    const QString file = QLatin1String("/icons/hicolor/scalable/apps/") + name + QLatin1String(".svg");
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) { return QFile::exists(folder + file); });
}

namespace {

// The tray's pictures under the name of the symbolic glyph: a StatusNotifierItem host reads the
// name (QIcon::name()) and the pictures; an XEmbed tray paints the pictures.
class TrayIconEngine final : public QIconEngine {
public:
    TrayIconEngine(QIcon pictures, QString name) : pictures_(std::move(pictures)), name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        pictures_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pictures_.pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return pictures_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("glintwatch-tray"); }
    QIconEngine* clone() const override { return new TrayIconEngine(pictures_, name_); }

private:
    QIcon pictures_;
    QString name_;
};

}  // namespace

QIcon trayIcon(Variant variant, bool badged, bool darkPanel) {
    QIcon pictures;
    for (double ratio : {1.0, 2.0}) {
        QImage coloured = rendering(variant, badged, 18, darkPanel, ratio);
        coloured.setDevicePixelRatio(1.0);  // the tray picks pixmaps by their pixel size
        pictures.addPixmap(QPixmap::fromImage(coloured));
    }
    // A name no theme has would make some hosts draw a missing-icon sign instead of the pictures.
    const QString name = symbolicName(variant, badged);
    return QIcon(new TrayIconEngine(std::move(pictures), symbolicInstalled(name) ? name : QString()));
}

namespace {

std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& themeWatchers() {
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
    return watchers;
}

}  // namespace

void whenIconThemeChanges(QObject* owner, std::function<void()> then) {
    themeWatchers().emplace_back(owner, std::move(then));
}

void iconThemeChanged() {
    auto& watchers = themeWatchers();
    std::erase_if(watchers, [](const auto& watcher) { return watcher.first.isNull(); });
    const auto calls = watchers;
    for (const auto& [owner, then] : calls) {
        if (owner) then();
    }
}

std::size_t cacheSize() { return static_cast<std::size_t>(cache().size()); }

void clearCache() { cache().clear(); }

}  // namespace gw::StatusIcon
