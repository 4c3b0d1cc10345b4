#include "ui/kit/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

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

QFont kerned(QFont font, double kern) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    return font;
}

}  // namespace gw::Fonts
