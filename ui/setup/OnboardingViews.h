// The small views the onboarding window is built from: the filled surfaces of its canvas and
// header, the tinted chip behind the step symbol, the step dots, an image view that paints a
// symbol or the brand mark at paint time, and the link-style buttons. Colours are resolved while
// painting, so an appearance change needs only a repaint.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <optional>

#include "ui/kit/DynamicColor.h"

namespace gw {

// A plain view filled with `fill`, optionally with a one-pixel Theme::line hairline along its
// bottom edge. A press on the surface itself (not on a child) moves the window.
class SurfaceView : public QWidget {
    Q_OBJECT
public:
    explicit SurfaceView(QWidget* parent = nullptr);

    DynamicColor fill() const { return fill_; }
    void setFill(DynamicColor fill);
    bool bottomHairline() const { return bottomHairline_; }
    void setBottomHairline(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The window moves when its background is dragged: the move is handed to the window manager
    // once the pointer has gone the drag distance with the button down, never on a press alone,
    // so a tap (a press and release a few milliseconds apart) leaves the window where it is.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DynamicColor fill_;
    bool bottomHairline_ = false;
    std::optional<QPointF> pressedAt_;  // where a press on the background began (global)
    bool moveAsked_ = false;            // the window manager was asked to move the window
};

// The rounded square behind a step's symbol: Theme::accent at 15 % with a 22 % outline, corner
// radius 0.32 × its height. Not an accessibility element.
class IconChipView : public QWidget {
    Q_OBJECT
public:
    explicit IconChipView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One step dot: done (accent at 35 %), current (accent) or upcoming (Theme::line).
class DotView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { done, current, upcoming };

    explicit DotView(QWidget* parent = nullptr);
    Phase phase() const { return phase_; }
    void setPhase(Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Phase phase_ = Phase::upcoming;
};

// Paints an icon (drawn when painted, so it follows the appearance), an image, or a symbol of the
// catalog tinted with a theme colour, scaled proportionally and centred; nothing without one.
// Not an accessibility element.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    void setImage(const std::optional<QImage>& image);
    // An image used as a mask, filled with `tint` when painted.
    void setTintedMask(const QImage& mask, DynamicColor tint);
    // A symbol of the catalog at `size` pixels, tinted.
    void setSymbol(const QString& name, double size, DynamicColor tint);
    void clear();

    bool hasContent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    QImage image_;
    QString symbol_;
    double symbolSize_ = 0;
    std::optional<DynamicColor> tint_;
};

// A borderless button whose title reads like a link: the system font at 13 pixels in
// Theme::accent (or another colour), left-aligned, truncated at the tail. Its accessible name is
// its title.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& title, QWidget* parent = nullptr);
    LinkButton(const QString& title, DynamicColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor color_;
};

}  // namespace gw
