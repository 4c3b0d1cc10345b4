// The single palette of the interface and its two title styles. Every colour has a light and a
// dark value and some a high-contrast value; views resolve them while painting (DynamicColor), so a
// change of appearance needs only a repaint.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"

namespace gw::Theme {

// A colour from 0xRRGGBB values; without a high-contrast value the plain one of the same
// brightness serves.
constexpr DynamicColor dynamic(std::uint32_t light, std::uint32_t dark,
                               std::optional<std::uint32_t> lightHC = std::nullopt,
                               std::optional<std::uint32_t> darkHC = std::nullopt) {
    return DynamicColor{light, dark, lightHC, darkHC};
}

inline constexpr DynamicColor ground = dynamic(0xFFFFFF, 0x0E141B);
inline constexpr DynamicColor groundRaised = dynamic(0xF6F8FC, 0x131A22);
inline constexpr DynamicColor groundSunken = dynamic(0xF1F5FB, 0x0A0F15);
inline constexpr DynamicColor groundSidebar = dynamic(0xF6F8FC, 0x10171E);
inline constexpr DynamicColor ink = dynamic(0x071532, 0xECEEF1);
inline constexpr DynamicColor inkSoft = dynamic(0x3A4A6B, 0x98A2AE, 0x24304A, 0xC0C8D2);
inline constexpr DynamicColor inkMute = dynamic(0x566180, 0x7C8795, 0x39415A, 0x9AA4B2);
inline constexpr DynamicColor line = dynamic(0xE2E8F3, 0x1C242E, 0xAEB8CC, 0x3C4756);
inline constexpr DynamicColor accent = dynamic(0x005FE0, 0x3B82F6);
inline constexpr DynamicColor danger = dynamic(0xC62828, 0xFF7A6E);
inline constexpr DynamicColor verdictQuiet = dynamic(0x1B873F, 0x46C97E, 0x12652E, 0x69E49A);
inline constexpr DynamicColor verdictHeld = dynamic(0xB25000, 0xF0A03C, 0x7D3700, 0xFFC46B);
inline constexpr DynamicColor verdictCloud = dynamic(0x6741D9, 0xA78BFA, 0x4A2BB8, 0xC4B5FD);
inline constexpr DynamicColor successText = dynamic(0x187A3D, 0x46C97E, 0x12652E, 0x69E49A);
inline constexpr DynamicColor warningText = dynamic(0xB25000, 0xF0A03C, 0x7D3700, 0xFFC46B);

// The same in every appearance.
inline constexpr DynamicColor primaryGradientStart = DynamicColor::fixed(0x005FE0);
inline constexpr DynamicColor primaryGradientEnd = DynamicColor::fixed(0x0065E8);
inline constexpr DynamicColor onBrand = DynamicColor::fixed(0xFFFFFF);

// A title: the system font at `size` pixels, semibold, Theme::ink, letter spacing size × −0.022,
// the given alignment, truncated at the tail.
AttributedText tightTitle(const QString& text, double size, Qt::Alignment align = Qt::AlignLeft);

// A small label above a title: the text upper-cased by the default Unicode case mapping (not the
// user's locale), monospaced 10 pixels, medium weight, Theme::inkMute, letter spacing 1.5, the
// given alignment, truncated at the tail.
AttributedText eyebrow(const QString& text, Qt::Alignment align = Qt::AlignLeft);

// The text upper-cased by the default (root) Unicode case mapping: "Straße" becomes "STRASSE".
QString upperCasedDefault(const QString& text);

}  // namespace gw::Theme
