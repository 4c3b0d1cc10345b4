// Small layout helpers shared by the hold window's content files: labels fitted to their text at
// explicit frames, and plainly styled text.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cmath>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"

namespace gw::holdlayout {

// A non-selectable label of the text, `width` wide, as high as the text needs (+2), shown.
inline AttributedLabel* fittedLabel(const AttributedText& text, double x, double y, double width, QWidget* parent,
                                    int maxLines = 0) {
    auto* label = new AttributedLabel(text, parent);
    label->setMaxLines(maxLines);
    label->setPreferredMaxWidth(width);
    const double height = std::ceil(TextBlock::height(text, width, maxLines)) + 2;
    label->setGeometry(QRectF(x, y, width, height).toRect());
    label->show();
    return label;
}

inline double bottom(const QWidget* view) { return view->geometry().y() + view->geometry().height(); }

inline AttributedText plain(const QString& text, const QFont& font, DynamicColor color,
                            Qt::Alignment align = Qt::AlignLeft) {
    AttributedText styled(text, font, color);
    styled.setAlignment(align);
    return styled;
}

}  // namespace gw::holdlayout
