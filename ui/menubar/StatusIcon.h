// The status item's glyph family: the watch glyph for checking, the same glyph cut by a slash for
// paused, its outline for not checking, each optionally with a dot marking a held link. Glyphs are
// masks (black with coverage in alpha, like template images); Linux trays draw no template
// images, so the tray gets the mask coloured for a light or a dark panel. Every image is cached by
// its arguments and built once. Main thread only.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/controller/AppState.h"

class QPainter;

namespace gw::StatusIcon {

enum class Variant { checking, paused, notChecking };

// "checking", "paused", "notChecking".
std::string_view variantName(Variant variant);
// paused → paused, notDefaultBrowser → notChecking, checking → checking.
Variant variantFor(AppState state);

// The glyph mask of `height` logical pixels (a square), rendered at the pixel ratio. Cached under
// "variant|badged|height" (for example "checking|false|18.0", with "|@ratio" added for ratios
// other than 1): equal arguments answer the same image.
QImage image(Variant variant, bool badged, double height, double pixelRatio = 1.0);

// The mask coloured for the tray: a light glyph for a dark panel, a dark glyph for a light one.
QImage rendering(Variant variant, bool badged, double height, bool darkPanel, double pixelRatio = 1.0);
// The name of the symbolic glyph of a state in the icon theme, "<application ID>-tray-checking-
// symbolic" ("paused", "not-checking"; "-held" before "-symbolic" with the dot of a held link), as
// the build makes them (tools/tray-symbols) and the install puts them in hicolor/scalable/apps.
QString symbolicName(Variant variant, bool badged);
// Whether the icon theme a desktop reads has that glyph: hicolor/scalable/apps/<name>.svg in the
// icons folder of $XDG_DATA_HOME or of a folder of $XDG_DATA_DIRS (their defaults when unset).
bool symbolicInstalled(const QString& name);
// The tray's icon: the rendering at 18 pixels, at pixel ratios 1 and 2, named for a
// StatusNotifierItem host by its symbolic glyph when that is installed (a host that draws the
// named glyph colours it for its panel; the pictures serve hosts that do not look names up).
QIcon trayIcon(Variant variant, bool badged, bool darkPanel);
// Calls `then` (while `owner` lives) whenever the installed icon theme changed under the running
// application (the uninstall removed its glyphs): a tray icon named for one is to be set again.
void whenIconThemeChanges(QObject* owner, std::function<void()> then);
void iconThemeChanged();

// The base glyph: the image resource "status-icon.png", else "status-icon.svg" (in the images
// folder of the resources), scaled to the square; else the drawn glyph.
QImage baseImage(double height, double pixelRatio = 1.0);

// The composing steps, each answering a new image of the given one's size. Coordinates are the
// interface's (origin at the top left, y growing downwards).
// The image with a channel erased along the rising diagonal (3.6 wide) and a 1.5-wide slash drawn
// in its middle.
QImage slashed(const QImage& base);
// The 1.3-pixel outline of the image: the image drawn at 16 offsets around a 1.3-pixel circle,
// then the image itself erased.
QImage hollow(const QImage& base);
// The image with a dot of 0.34 × its width in the bottom-right corner, separated from the glyph by
// a 1-pixel clear ring.
QImage withBadge(const QImage& base);
// The drawn glyph in a rectangle: a body pointed at the top, two wedges and a small triangle under
// the body, on a 24-unit grid.
void draw(QPainter& painter, const QRectF& rect);

// The number of cached images (tests).
std::size_t cacheSize();
void clearCache();

}  // namespace gw::StatusIcon
