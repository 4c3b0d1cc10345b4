/*
 * Feeds the width that a resize gives the label back into its wrap width, then asks the layout for
 * the matching height.
 */
#include "ui/main/WrappingLabel.h"

#include <QResizeEvent>

#include <cmath>

#include "ui/kit/PaneLabels.h"

namespace gw {

WrappingLabel::WrappingLabel(const AttributedText& text, QWidget* parent) : AttributedLabel(text, parent) {
    makeWrapping(this);
}

void WrappingLabel::resizeEvent(QResizeEvent* event) {
    AttributedLabel::resizeEvent(event);
    const double width = event->size().width();
    // The tolerance ends the cycle of resize and updateGeometry.
    if (width > 1 && std::abs(width - preferredMaxWidth()) > 0.5) {
        setPreferredMaxWidth(width);
        updateGeometry();
    }
}

}  // namespace gw
