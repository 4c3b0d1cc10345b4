#include "ui/kit/PictureView.h"

#include <QPainter>

#include <cmath>

#include "ui/kit/AccessibilityHidden.h"

namespace gw {

PictureView::PictureView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    // The brand mark and the application's icon are decoration beside their names.
    AccessibilityHidden::hide(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PictureView::sizeHint() const {
    if (image_.isNull()) return {0, 0};
    const double ratio = image_.devicePixelRatio() > 0 ? image_.devicePixelRatio() : 1.0;
    return {int(std::ceil(image_.width() / ratio)), int(std::ceil(image_.height() / ratio))};
}

void PictureView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = sizeHint();
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(), size.height());
    painter.drawImage(target, image_);
}

}  // namespace gw
