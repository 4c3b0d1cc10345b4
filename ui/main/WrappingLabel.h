// A plain-text label whose wrap width follows its own width, so it grows taller as it narrows.
#pragma once

#include "ui/kit/AttributedLabel.h"

namespace gw {

class WrappingLabel : public AttributedLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const AttributedText& text = {}, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace gw
