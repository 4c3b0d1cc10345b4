/*
 * Shows one image scaled to the width of its widget and tells the layout how high it will be.
 * drawnSize settles the geometry, and the size hints, the height for a width and the painting go
 * through it, so the space reserved matches what is drawn.
 */
#include "ui/flightcheck/FlightCheckScreenshotView.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <string>

#include "stores/Localization.h"
#include "ui/kit/AccessibleRole.h"

namespace gw {

FlightCheckScreenshotView::FlightCheckScreenshotView(QImage image, int initialWidth, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), initialWidth_(std::max(initialWidth, 1)) {
    AccessibleRole::set(this, QAccessible::Graphic);
    setAccessibleName(QString::fromStdString(T("Sanitized screenshot from the isolated visit")));
    if (!image_.isNull()) {
        setAccessibleDescription(QString::fromStdString(
            TF("The page as the isolated browser showed it, %1$@ by %2$@ pixels.",
               std::to_string(image_.width()), std::to_string(image_.height()))));
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    resize(initialWidth_, heightForWidth(initialWidth_));
}

QSize FlightCheckScreenshotView::drawnSize(int width) const {
    if (image_.isNull() || width <= 0) return {0, 0};
    // The smallest factor wins, and 1.0 keeps a small image from growing: 1280 by 1600 pixels in a
    // width of 644 gives 1, 0.503 and 0.2625, so it is drawn 336 by 420.
    const double scale = std::min({1.0, double(width) / image_.width(), double(maximumHeight) / image_.height()});
    return {std::max(1, int(std::lround(image_.width() * scale))), std::max(1, int(std::lround(image_.height() * scale)))};
}

QSize FlightCheckScreenshotView::sizeHint() const { return {initialWidth_, heightForWidth(initialWidth_)}; }

void FlightCheckScreenshotView::paintEvent(QPaintEvent*) {
    const QSize size = drawnSize(width());
    if (size.isEmpty()) return;
    // Smooth scaling is costly, so repaints at an unchanged drawn size reuse the last result.
    if (scaled_.size() != size) {
        scaled_ = size == image_.size() ? image_
                                        : image_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QPainter painter(this);
    painter.drawImage(QPoint((width() - size.width()) / 2, 0), scaled_);
}

}  // namespace gw
