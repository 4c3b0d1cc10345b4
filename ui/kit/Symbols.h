// The interface's symbols: each symbol name the windows use maps to an icon of the icon set the
// build installs (share/glintwatch/icons/<regular|bold|fill>/<icon>.svg; the table is
// resources/icons/symbols.txt). Images are rendered through Qt SVG, tinted with one colour, and
// cached by name, size, weight, colour and pixel ratio. An unknown name has no image. Main thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <filesystem>

namespace gw {

enum class SymbolWeight { regular, medium, semibold, bold };

namespace Symbols {

// Whether the catalog knows the name.
bool exists(const QString& name);

// The symbol as a square image of `size` logical pixels at the pixel ratio (its device pixel ratio
// set), drawn in `color`; a null image for an unknown name or a missing icon file.
QImage image(const QString& name, double size, SymbolWeight weight, const QColor& color, double pixelRatio = 1.0);
QPixmap pixmap(const QString& name, double size, SymbolWeight weight, const QColor& color, double pixelRatio = 1.0);

// The folder of the icon files: <resources>/icons unless set (tests).
std::filesystem::path folder();
void setFolder(const std::filesystem::path& folder);

// Forgets every cached image.
void clearCache();

}  // namespace Symbols

}  // namespace gw
