#include "ui/kit/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace gw::Fonts {

namespace {

QString& pinnedSans() {
    static QString family;
    return family;
}

QString& pinnedMono() {
    static QString family;
    return family;
}

bool haveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

bool isWidthStyle(const QString& style) {
    for (const char* width : {"Condensed", "Narrow", "Compressed", "Expanded", "Extended", "Wide"}) {
        if (style.contains(QLatin1String(width), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// The weights of a family's upright faces of normal width.
std::vector<int> uprightWeights(const QString& family) {
    std::vector<int> weights;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (isWidthStyle(style) || QFontDatabase::italic(family, style)) continue;
        if (QFontDatabase::font(family, style, 12).style() != QFont::StyleNormal) continue;
        weights.push_back(QFontDatabase::weight(family, style));
    }
    return weights;
}

// Qt draws a weight with the family's face nearest to it, and makes a font engine for every
// weight asked: asking for that face's own weight draws the same glyphs from one engine. A weight
// stays as asked when two faces are as near, when the family is unknown, and across the bold
// line, where Qt emboldens a face that is not bold itself.
int drawnWeight(const QString& family, int weight) {
    if (!haveGuiApplication()) return weight;
    static std::mutex lock;
    static QHash<QString, std::vector<int>> known;
    const std::lock_guard<std::mutex> guard(lock);
    auto found = known.find(family);
    if (found == known.end()) found = known.insert(family, uprightWeights(family));
    int nearest = weight;
    int distance = -1;
    bool tied = false;
    for (int candidate : *found) {
        const int d = std::abs(candidate - weight);
        if (distance < 0 || d < distance) {
            nearest = candidate;
            distance = d;
            tied = false;
        } else if (d == distance && candidate != nearest) {
            tied = true;
        }
    }
    if (distance < 0 || tied) return weight;
    if ((nearest >= QFont::Bold) != (weight >= QFont::Bold)) return weight;
    return nearest;
}

}  // namespace

void setFamilies(const QString& sans, const QString& mono) {
    pinnedSans() = sans;
    pinnedMono() = mono;
}

QString sansFamily() {
    if (!pinnedSans().isEmpty()) return pinnedSans();
    if (haveGuiApplication()) return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return QStringLiteral("Sans Serif");
}

QString monoFamily() {
    if (!pinnedMono().isEmpty()) return pinnedMono();
    if (haveGuiApplication()) return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return QStringLiteral("Monospace");
}

double pointsForPixels(double pixels) { return pixels * 72.0 / 96.0; }

double pixels(const QFont& font) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

QFont system(double pixels, QFont::Weight weight) {
    QFont font(sansFamily());
    font.setPointSizeF(pointsForPixels(pixels));
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont monospaced(double pixels, QFont::Weight weight) {
    QFont font(monoFamily());
    font.setPointSizeF(pointsForPixels(pixels));
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont monospacedDigits(double pixels, QFont::Weight weight) {
    // Qt 6.4 has no switch for OpenType features; the desktop's sans fonts (DejaVu, Cantarell,
    // Noto) draw their default figures at one width.
    return system(pixels, weight);
}

QFont drawn(QFont font) {
    const int weight = drawnWeight(font.family(), font.weight());
    if (weight != font.weight()) font.setWeight(QFont::Weight(weight));
    return font;
}

QFont kerned(QFont font, double kern) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    return font;
}

}  // namespace gw::Fonts
