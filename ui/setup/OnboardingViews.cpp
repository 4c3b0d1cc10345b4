/*
 * Small self-painting widgets for the onboarding window: a background surface, the icon chip, a
 * step dot, an image holder and a text link. Their setters store a value and ask for a repaint,
 * and colours are resolved from the theme while painting. The chip, dots and images let mouse
 * events through to what lies beneath them. SurfaceView also serves as a handle for dragging the
 * window: press, move and release share the press position and a flag saying that the window
 * manager was asked to move it.
 */
#include "ui/setup/OnboardingViews.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/X11Connection.h"

namespace gw {

namespace {

// The largest rectangle of `size`'s aspect ratio centred in `bounds`.
QRectF fitted(QSizeF size, const QRectF& bounds) {
    // An empty size has no aspect ratio to keep, so it gets the whole bounds. Otherwise the result
    // may also be enlarged: 40 × 20 in 52 × 52 becomes 52 × 26, 13 below the top.
    if (size.isEmpty()) return bounds;
    const QSizeF scaled = size.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center().x() - scaled.width() / 2, bounds.center().y() - scaled.height() / 2,
                  scaled.width(), scaled.height());
}

// Tells the window manager to end a move it was asked to start (_NET_WM_MOVERESIZE_CANCEL), as an
// application does when the button is released before the move began. X11 only.
void cancelWindowMove(QWidget* window) {
    // winId() would create a native window for a widget that has none yet, so that is ruled out
    // first.
    if (X11Connection::connection() == nullptr || !window->testAttribute(Qt::WA_WState_Created)) return;
    X11Connection::askWindowManager(static_cast<xcb_window_t>(window->winId()), X11Connection::atom("_NET_WM_MOVERESIZE"),
                                    {0, 0, 11 /* _NET_WM_MOVERESIZE_CANCEL */, XCB_BUTTON_INDEX_1,
                                     1 /* asked by an application */});
}

}  // namespace

// MARK: SurfaceView

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent), fill_(Theme::ground) {}

void SurfaceView::setFill(DynamicColor fill) {
    fill_ = fill;
    update();
}

void SurfaceView::setBottomHairline(bool on) {
    bottomHairline_ = on;
    update();
}

void SurfaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fill_.color());
    if (bottomHairline_) painter.fillRect(QRectF(0, height() - 1, width(), 1), Theme::line.color());
}

void SurfaceView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window() && window()->windowHandle()) {
        // The window manager may keep the release that ends a move, so each press starts both
        // fields afresh.
        pressedAt_ = event->globalPosition();
        moveAsked_ = false;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SurfaceView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || moveAsked_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QPointF travelled = event->globalPosition() - *pressedAt_;
    // Small jitters stay a click. With a drag distance of 10, 5 across and 4 down (9) waits, while
    // 6 and 5 (11) starts the move.
    if (travelled.manhattanLength() < QApplication::startDragDistance()) return;
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // If the platform refuses, the flag stays false and the next mouse move tries again.
    moveAsked_ = handle != nullptr && handle->startSystemMove();
}

void SurfaceView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The button came up before the window manager took the pointer for the move: without being
    // told, it would wait for a release that has already happened, the window following the
    // pointer until the next click.
    if (moveAsked_ && window()) cancelWindowMove(window());
    pressedAt_.reset();
    moveAsked_ = false;
}

// MARK: IconChipView

IconChipView::IconChipView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void IconChipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit of inset keeps the 1-wide outline, which is centred on the path, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 0.32 * height();
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, withAlpha(Theme::accent, 0.15));
    painter.setPen(QPen(withAlpha(Theme::accent, 0.22), 1));
    painter.drawPath(path);
}

// MARK: DotView

DotView::DotView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void DotView::setPhase(Phase phase) {
    // An unchanged phase costs no repaint, so callers may set every dot on each step change.
    if (phase_ == phase) return;
    phase_ = phase;
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color;
    switch (phase_) {
    case Phase::done: color = withAlpha(Theme::accent, 0.35); break;
    case Phase::current: color = Theme::accent.color(); break;
    case Phase::upcoming: color = Theme::line.color(); break;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(rect()));
}

// MARK: ImageView

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

// The setters for an icon, image, mask or symbol all start here, so only one kind of content is
// held and no tint carries over to the next. update() merely schedules the paint, so the content a
// setter stores right after this call is what gets drawn.
void ImageView::clear() {
    icon_ = QIcon();
    image_ = QImage();
    symbol_.clear();
    tint_.reset();
    update();
}

void ImageView::setIcon(const QIcon& icon) {
    clear();
    icon_ = icon;
}

void ImageView::setImage(const std::optional<QImage>& image) {
    clear();
    // Without a value the view stays cleared and paints nothing.
    if (image) image_ = *image;
}

void ImageView::setTintedMask(const QImage& mask, DynamicColor tint) {
    clear();
    image_ = mask;
    tint_ = tint;
}

void ImageView::setSymbol(const QString& name, double size, DynamicColor tint) {
    clear();
    symbol_ = name;
    symbolSize_ = size;
    tint_ = tint;
}

// Tells whether something was set, not whether it can be drawn: a symbol name that yields no glyph
// still counts.
bool ImageView::hasContent() const { return !icon_.isNull() || !image_.isNull() || !symbol_.isEmpty(); }

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double ratio = devicePixelRatioF();
    if (!icon_.isNull()) {
        icon_.paint(&painter, rect(), Qt::AlignCenter);
        return;
    }
    if (!symbol_.isEmpty() && tint_) {
        const QImage glyph = Symbols::image(symbol_, symbolSize_, SymbolWeight::regular, tint_->color(), ratio);
        if (glyph.isNull()) return;
        // The widget decides the drawn size and symbolSize_ the size asked of Symbols: a symbol of
        // 40 in a 52 × 52 view is drawn at 52 × 52.
        painter.drawImage(fitted(QSizeF(symbolSize_, symbolSize_), QRectF(rect())), glyph);
        return;
    }
    if (image_.isNull()) return;
    const QSizeF logical = image_.deviceIndependentSize();
    const QRectF target = fitted(logical, QRectF(rect()));
    if (!tint_) {
        painter.drawImage(target, image_);
        return;
    }
    QImage tinted(image_.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        // SourceIn keeps the mask's alpha and replaces its colour, so a half-transparent pixel
        // becomes half-transparent tint. The inner scope ends this painter before the finished
        // image is drawn.
        QPainter mask(&tinted);
        mask.drawImage(QPointF(0, 0), image_);
        mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mask.fillRect(tinted.rect(), tint_->color());
    }
    painter.drawImage(target, tinted);
}

// MARK: LinkButton

LinkButton::LinkButton(const QString& title, QWidget* parent) : LinkButton(title, Theme::accent, parent) {}

LinkButton::LinkButton(const QString& title, DynamicColor color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(title);
    // The accessible name is taken once; a later setText() does not change it.
    setAccessibleName(title);
    setFont(Fonts::system(13));
    setCursor(Qt::PointingHandCursor);
    // A click does not take the focus, so the ring drawn in paintEvent() mainly follows the Tab
    // key.
    setFocusPolicy(Qt::TabFocus);
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The extra 4 is the margin of 2 on each side that paintEvent() takes off again. A text 81.2
    // wide asks for 86 and has 82 to draw in; a narrower button shortens it with an ellipsis.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 4, int(std::ceil(metrics.height())) + 4);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    QColor color = color_.color();
    if (!isEnabled()) color.setAlphaF(0.5f);
    if (isDown()) color = color.darker(130);
    painter.setPen(color);
    const QFontMetricsF metrics(font());
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (hasFocus()) {
        QPen pen(withAlpha(Theme::accent, 0.5), 1.5);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The inset is half the pen's 1.5, so the ring is not clipped at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

}  // namespace gw
