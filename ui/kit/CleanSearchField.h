// The application's search field: the clean field's look, 36 high by default, a magnifier 14 pixels
// from the left and, while it holds text, a clear button 30 pixels from the right (both painted by
// the field; a click on the clear button empties it).
#pragma once

#include <QLineEdit>
#include <QRectF>

#include "ui/kit/CleanLineEdit.h"

namespace gw {

class CleanSearchField : public CleanLineEdit {
    Q_OBJECT
public:
    explicit CleanSearchField(QWidget* parent = nullptr);

    struct Parts {
        QRectF magnifier;
        QRectF clear;
        QRectF textBox;
    };
    // Where the parts go in `bounds`: the magnifier at (14, r) and the clear button at
    // (width − 30, r), both 16 × 16 with r = (height − 16) / 2 rounded; the text box from x = 38,
    // 38 narrower than the rest with text and 14 without (never below 0), as high as a line of
    // `font` (at most the height) and centred.
    static Parts partsIn(const QRectF& bounds, bool hasText, const QFont& font);
    Parts parts() const;

    static constexpr double defaultHeight = 36;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeText();
};

}  // namespace gw
