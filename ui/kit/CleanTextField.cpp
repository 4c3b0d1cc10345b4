#include "ui/kit/CleanTextField.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

#include "ui/kit/CleanFieldStyle.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

CleanTextField::CleanTextField(QWidget* parent) : CleanLineEdit(defaultHeight, parent) {
    setLeadingSymbol(std::nullopt);
}

void CleanTextField::setLeadingSymbol(const std::optional<QString>& name) {
    if (name && Symbols::exists(*name)) {
        leadingSymbol_ = name;
        leadingGlyph_ = symbolSize + 8;
    } else {
        leadingSymbol_.reset();
        leadingGlyph_ = 0;
    }
    setTextMargins(int(std::lround(textInset + leadingGlyph_)), 0, int(textInset), 0);
    update();
}

void CleanTextField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        CleanFieldStyle::paint(painter, QRectF(rect()), focused());
        if (leadingSymbol_) {
            const QImage glyph = Symbols::image(*leadingSymbol_, symbolSize, SymbolWeight::regular,
                                                Theme::inkMute.color(), devicePixelRatioF());
            if (!glyph.isNull())
                painter.drawImage(QRectF(textInset, (height() - symbolSize) / 2, symbolSize, symbolSize), glyph);
        }
    }
    QLineEdit::paintEvent(event);
}

void CleanTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

}  // namespace gw
