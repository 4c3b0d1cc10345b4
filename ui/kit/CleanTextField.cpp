#include "ui/kit/CleanTextField.h"

#include <QFocusEvent>
#include <QPainter>

#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/CleanFieldStyle.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

CleanTextField::CleanTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(Fonts::system(13.5));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { restyle(); });
    setLeadingSymbol(std::nullopt);
    restyle();
}

void CleanTextField::restyle() {
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Window, Qt::transparent);
    colors.setColor(QPalette::Text, Theme::ink.color());
    colors.setColor(QPalette::PlaceholderText, Theme::inkMute.color());
    setPalette(colors);
    update();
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

void CleanTextField::adoptRowHeight(double height) { FormRowHeight::pin(this, height); }

QSize CleanTextField::sizeHint() const { return QSize(QLineEdit::sizeHint().width(), int(defaultHeight)); }

void CleanTextField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        CleanFieldStyle::paint(painter, QRectF(rect()), focused_);
        if (leadingSymbol_) {
            const QImage glyph = Symbols::image(*leadingSymbol_, symbolSize, SymbolWeight::regular,
                                                Theme::inkMute.color(), devicePixelRatioF());
            if (!glyph.isNull())
                painter.drawImage(QRectF(textInset, (height() - symbolSize) / 2, symbolSize, symbolSize), glyph);
        }
    }
    QLineEdit::paintEvent(event);
}

void CleanTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (CleanFieldStyle::focusIn(*this, focused_)) update();
}

void CleanTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (CleanFieldStyle::focusOut(*event, focused_)) update();
}

void CleanTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) update();
}

}  // namespace gw
