// The small controls of the menu-bar panel: the tinted symbol chip, the gear's quiet icon button,
// the full-width row that acts as one button, and the link-styled text button. Built in code,
// main thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

// A theme colour at an alpha, resolved for the appearance in force when it is painted, so a wash
// of a dynamic colour keeps following light and dark.
struct Wash {
    DynamicColor base;
    double alpha = 1.0;
    QColor color() const;
    bool operator==(const Wash&) const = default;
};
Wash wash(DynamicColor color, double alpha);

// A rounded square tinted at 15% behind a symbol drawn in the tint at 0.45 × its height
// (semibold). The glyph is built again only when the height changes or a caller resets glyphWell.
// Hidden from assistive technology and transparent to the mouse.
class IconChip final : public QWidget {
    Q_OBJECT
public:
    explicit IconChip(QWidget* parent = nullptr);

    std::optional<QString> symbolName;
    DynamicColor tint;
    // The height the glyph was last built for; 0 asks for a rebuild.
    double glyphWell = 0;

    // Builds the glyph when the height is above 0 and differs from glyphWell.
    void applyGlyph();
    // The glyph's symbol point size as last built (0 before the first build), and the image.
    double glyphSize() const { return glyphSize_; }
    const QImage& glyph() const { return glyph_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage glyph_;
    double glyphSize_ = 0;
};

// A borderless icon button that shows a soft wash under the pointer: Theme::groundSunken and the
// symbol in Theme::ink while hovered, clear and Theme::inkSoft otherwise.
class QuietIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit QuietIconButton(QWidget* parent = nullptr);

    // The symbol and its size; an unknown name shows nothing.
    void setSymbol(const QString& name, double size);
    bool hovering() const { return hovering_; }
    DynamicColor contentTint() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double symbolSize_ = 14;
    bool hovering_ = false;
};

// A full-width row that acts as one button: an optional chip, a title, an optional subtitle, an
// optional trailing text and a trailing symbol, on a rounded background. The owner names it for
// assistive technology; its parts are not separate elements.
class PanelRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { card, quiet };

    explicit PanelRowButton(Look look, QWidget* parent = nullptr);

    // The content in one call; an empty subtitle or trailing text hides that part.
    void configure(const std::optional<QString>& symbol, DynamicColor chipTint, const QString& title,
                   const QString& subtitle, const QString& trailing, const QString& trailingSymbol);

    // When set, the row is washed in the tint.
    void setTint(std::optional<DynamicColor> tint);
    const std::optional<DynamicColor>& tint() const { return tint_; }
    Look look() const { return look_; }

    // The background for the current tint, look and hover: fill and stroke (none when absent).
    std::optional<Wash> backgroundFill() const;
    std::optional<Wash> backgroundStroke() const;

    // The parts' frames from the last layout, in row coordinates.
    QRectF chipFrame() const { return chipFrame_; }
    QRectF titleFrame() const { return titleFrame_; }
    QRectF subtitleFrame() const { return subtitleFrame_; }
    QRectF trailingFrame() const { return trailingFrame_; }
    QRectF trailingIconFrame() const { return trailingIconFrame_; }
    bool hasChip() const { return hasChip_; }
    bool subtitleShown() const { return !subtitle_.isEmpty(); }
    bool trailingShown() const { return !trailing_.isEmpty(); }
    bool hovering() const { return hovering_; }
    bool showsFocusRing() const { return focusRing_; }
    IconChip* chip() const { return chip_; }
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    QString trailing() const { return trailing_; }

    // Lays the parts out for the current size.
    void layoutParts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AttributedText titleText() const;
    AttributedText subtitleText() const;
    AttributedText trailingText() const;

    Look look_;
    IconChip* chip_;
    std::optional<DynamicColor> tint_;
    QString title_;
    QString subtitle_;
    QString trailing_;
    QString trailingSymbol_;
    bool hovering_ = false;
    bool hasChip_ = false;
    bool focusRing_ = false;
    QRectF chipFrame_;
    QRectF titleFrame_;
    QRectF subtitleFrame_;
    QRectF trailingFrame_;
    QRectF trailingIconFrame_;
};

// A borderless button whose title reads as a link: 11.5 pixels, Theme::accent, underlined,
// natural alignment, truncated at the tail.
class PanelLinkButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PanelLinkButton(QWidget* parent = nullptr);
    // The title (also the accessible name unless the owner names it otherwise).
    void setLinkTitle(const QString& title);
    QString linkTitle() const { return title_; }
    static AttributedText linkText(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace gw
