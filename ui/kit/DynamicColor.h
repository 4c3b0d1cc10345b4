// A colour with a value for each appearance, resolved when it is painted.
#pragma once

#include <QColor>

#include <cstdint>
#include <optional>

#include "ui/kit/Appearance.h"

namespace gw {

struct DynamicColor {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;
    std::optional<std::uint32_t> lightHighContrast;
    std::optional<std::uint32_t> darkHighContrast;

    // The same value in every appearance.
    static constexpr DynamicColor fixed(std::uint32_t rgb) { return {rgb, rgb, std::nullopt, std::nullopt}; }

    // The 0xRRGGBB value for an appearance: a high-contrast appearance uses its own value when there
    // is one, else the plain value of the same brightness; an appearance that is none of the four
    // uses the light value.
    constexpr std::uint32_t value(AppearanceKind kind) const {
        switch (kind) {
        case AppearanceKind::darkHighContrast: return darkHighContrast.value_or(dark);
        case AppearanceKind::lightHighContrast: return lightHighContrast.value_or(light);
        case AppearanceKind::dark: return dark;
        case AppearanceKind::light: break;
        }
        return light;
    }

    // The opaque sRGB colour for an appearance.
    QColor resolved(AppearanceKind kind) const {
        const std::uint32_t rgb = value(kind);
        return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    }

    // The colour in the current appearance (Appearance::shared()).
    QColor color() const { return resolved(Appearance::shared().current()); }

    constexpr bool operator==(const DynamicColor&) const = default;
};

}  // namespace gw
