/*
 * Measures and paints a link-styled button whose title wraps. Sizing and painting both take their
 * text from styled(), so the height a layout reserves fits the lines that are drawn.
 */
#include "ui/kit/WrappingLinkButton.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/ColorWithAlpha.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {

WrappingLinkButton::WrappingLinkButton(double maxWidth, QWidget* parent) : QAbstractButton(parent), maxWidth_(maxWidth) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLinkButton::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    // A new title may need another width or number of lines, so the layout has to ask again;
    // update() alone only repaints.
    updateGeometry();
    update();
}

AttributedText WrappingLinkButton::styled() const {
    QFont font = Fonts::system(11);
    font.setUnderline(true);
    AttributedText result(text(), font, Theme::accent);
    result.setLineBreak(AttributedText::LineBreak::wordWrap);
    return result;
}

int WrappingLinkButton::heightForWidth(int width) const {
    return int(std::ceil(TextBlock::height(styled(), std::max(1, width), 0)));
}

QSize WrappingLinkButton::sizeHint() const {
    // The spare pixel keeps rounding from wrapping a title that fits on one line: a natural width
    // of 80.3 gives 82, unless maxWidth_ is less.
    const double natural = std::min(maxWidth_, std::ceil(TextBlock::naturalWidth(styled())) + 1);
    return {int(natural), heightForWidth(int(natural))};
}

QSize WrappingLinkButton::minimumSizeHint() const {
    return {std::min(40, sizeHint().width()), sizeHint().height()};
}

void WrappingLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    TextBlock::draw(painter, styled(), QPointF(0, 0), width(), 0);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withAlpha(Theme::accent, 0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen, so the whole stroke stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}

}  // namespace gw
