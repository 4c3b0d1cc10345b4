// The interface's fonts. Sizes are logical pixels; every widget of the kit sets its font
// explicitly from here, so the result does not depend on the platform's default font (the
// offscreen platform's is not the desktop's). The families are the desktop's general and fixed
// fonts unless pinned (tests and screenshots pin DejaVu Sans and DejaVu Sans Mono).
#pragma once

#include <QFont>
#include <QString>

namespace gw::Fonts {

// Pins the families; an empty text returns that family to the desktop's.
void setFamilies(const QString& sans, const QString& mono);
QString sansFamily();
QString monoFamily();

// The point size that draws at `pixels` logical pixels (72 points per 96 logical pixels).
double pointsForPixels(double pixels);
// The pixel size a font of the kit draws at.
double pixels(const QFont& font);

// The system font at a logical pixel size and weight.
QFont system(double pixels, QFont::Weight weight = QFont::Normal);
// The monospaced system font.
QFont monospaced(double pixels, QFont::Weight weight = QFont::Normal);
// The system font with figures of equal width (tabular numbers where the font has them).
QFont monospacedDigits(double pixels, QFont::Weight weight = QFont::Normal);

// The font to measure and draw with: the same font asked at the weight of the family's face that
// draws it. Qt makes a font engine for every weight asked, so a weight between two faces (Medium
// where the family has only Book and Bold) would load a second engine for glyphs another weight
// already draws; asked this way, fonts drawn alike share one.
QFont drawn(QFont font);

// The same font with a letter spacing of `kern` logical pixels between characters.
QFont kerned(QFont font, double kern);

}  // namespace gw::Fonts
