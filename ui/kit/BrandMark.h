// The brand: its two gradient colours, symbols filled with the brand gradient, and the brand mark
// image (our own artwork, share/glintwatch/images/brand-mark.svg).
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>

#include "ui/kit/DynamicColor.h"

namespace gw::BrandMark {

// The gradient's top and bottom colours; dark appearances (with or without high contrast) use the
// dark values.
inline constexpr DynamicColor top = DynamicColor{0x005FE0, 0x006DFF, std::nullopt, std::nullopt};
inline constexpr DynamicColor bottom = DynamicColor{0x006DFF, 0x0080FF, std::nullopt, std::nullopt};

// The size brand symbols are drawn at.
inline constexpr double symbolSize = 46;

// A symbol of the catalog (46 pixels, medium weight) filled with the brand gradient, top colour at
// the top. The icon draws when it is painted, so the colours are those of the appearance current
// then. A null icon for a name the catalog does not know.
QIcon symbol(const QString& name);

// The brand mark scaled to `height` logical pixels (width by the image's aspect ratio), rendered
// at the pixel ratio; nothing when the image is missing or unreadable.
std::optional<QImage> mark(double height, double pixelRatio = 1.0);

// The folder of the images: <resources>/images unless set (tests).
std::filesystem::path imagesFolder();
void setImagesFolder(const std::filesystem::path& folder);

// The brand mark's file name in that folder.
inline constexpr const char* markFileName = "brand-mark.svg";

}  // namespace gw::BrandMark
