#include "ui/kit/PaneLabels.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

// A label that wraps at most at its preferred width: a layout that measures it at a larger width
// (an aligned item is measured at its column's width, then placed at its own) gets the height
// of the width it will really have. A layout that stretches it wider still sees it wrap at the
// preferred width, so the lines drawn are the lines measured and no blank line is left under them.
class CappedWrappingLabel final : public AttributedLabel {
public:
    using AttributedLabel::AttributedLabel;
    int heightForWidth(int width) const override { return AttributedLabel::heightForWidth(wrapWidth(width)); }

protected:
    void paintEvent(QPaintEvent* event) override {
        const int wrap = wrapWidth(width());
        if (wrap >= width()) {
            AttributedLabel::paintEvent(event);
            return;
        }
        // The wrapped block keeps the text's own alignment within the wider frame.
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), text().alignment());
        double x = 0;
        if (align & Qt::AlignHCenter) x = (width() - wrap) / 2.0;
        else if (align & Qt::AlignRight) x = width() - wrap;
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const bool oneLine = maxLines() == 0 && text().lineBreak() == AttributedText::LineBreak::truncateTail;
        TextBlock::draw(painter, text(), QPointF(x, 0), wrap, oneLine ? 1 : maxLines());
    }

private:
    int wrapWidth(int width) const {
        const double cap = preferredMaxWidth();
        return cap > 0 ? std::min(width, int(std::ceil(cap))) : width;
    }
};

// A wrapping label asks its layout for the height of its actual width and is never squeezed
// below it.
AttributedLabel* wrapping(const AttributedText& styled, double maxWidth) {
    auto* label = new CappedWrappingLabel(styled);
    label->setPreferredMaxWidth(maxWidth);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

}  // namespace

void makeWrapping(AttributedLabel* label) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
}

AttributedLabel* wrappingLabel(const QString& text, double size, DynamicColor color, double maxWidth,
                               QFont::Weight weight) {
    AttributedText styled(text, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return wrapping(styled, maxWidth);
}

AttributedLabel* lineLabel(const QString& text, double size, DynamicColor color, QFont::Weight weight) {
    AttributedText styled(text, Fonts::system(size, weight), color);
    styled.setLineBreak(AttributedText::LineBreak::truncateTail);
    auto* label = new AttributedLabel(styled);
    label->setMaxLines(1);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

AttributedLabel* eyebrowLabel(const QString& text) {
    auto* label = new AttributedLabel(Theme::eyebrow(text, Qt::AlignLeft));
    label->setMaxLines(1);
    return label;
}

AttributedLabel* centeredBody(const QString& text, double size, DynamicColor color, double maxWidth) {
    AttributedText styled(text, Fonts::system(size), color);
    styled.setAlignment(Qt::AlignHCenter);
    styled.setLineBreak(AttributedText::LineBreak::wordWrap);
    return wrapping(styled, maxWidth);
}

}  // namespace gw
