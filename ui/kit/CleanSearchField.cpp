#include "ui/kit/CleanSearchField.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/kit/CleanFieldStyle.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

constexpr double glyphSize = 16;
constexpr double sideInset = 14;
constexpr double textLeft = 38;
constexpr double roomWithText = 38;
constexpr double roomEmpty = 14;

// Halves away from zero.
double roundHalfAway(double value) { return std::round(value); }

}  // namespace

CleanSearchField::CleanSearchField(QWidget* parent) : CleanLineEdit(defaultHeight, parent) {
    connect(this, &QLineEdit::textChanged, this, [this] { placeText(); });
    placeText();
}

CleanSearchField::Parts CleanSearchField::partsIn(const QRectF& b, bool hasText, const QFont& font) {
    Parts g;
    const double r = roundHalfAway((b.height() - glyphSize) / 2);
    g.magnifier = QRectF(b.left() + sideInset, b.top() + r, glyphSize, glyphSize);
    g.clear = QRectF(b.right() - sideInset - glyphSize, b.top() + r, glyphSize, glyphSize);
    const double lineHeight = QFontMetricsF(font).height();
    const double t = std::min(b.height(), lineHeight);
    const double room = hasText ? roomWithText : roomEmpty;
    g.textBox = QRectF(b.left() + textLeft, b.top() + roundHalfAway((b.height() - t) / 2),
                       std::max(0.0, b.width() - textLeft - room), t);
    return g;
}

CleanSearchField::Parts CleanSearchField::parts() const {
    return partsIn(QRectF(rect()), !text().isEmpty(), font());
}

void CleanSearchField::placeText() {
    // The line edit lays its text out in what its margins leave of the bounds.
    const Parts g = parts();
    const QRectF bounds(rect());
    setTextMargins(int(std::lround(g.textBox.left() - bounds.left())), 0,
                   int(std::lround(std::max(0.0, bounds.right() - g.textBox.right()))), 0);
    update();
}

void CleanSearchField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        CleanFieldStyle::paint(painter, QRectF(rect()), focused());
        const Parts g = parts();
        const QColor mute = Theme::inkMute.color();
        const QImage magnifier =
            Symbols::image(QStringLiteral("magnifyingglass"), glyphSize, SymbolWeight::regular, mute, devicePixelRatioF());
        if (!magnifier.isNull()) painter.drawImage(g.magnifier, magnifier);
        if (!text().isEmpty()) {
            const QImage clear =
                Symbols::image(QStringLiteral("xmark.circle"), glyphSize, SymbolWeight::regular, mute, devicePixelRatioF());
            if (!clear.isNull()) painter.drawImage(g.clear, clear);
        }
    }
    QLineEdit::paintEvent(event);
}

void CleanSearchField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !text().isEmpty() && !isReadOnly() &&
        parts().clear.contains(event->position())) {
        clear();
        Q_EMIT textEdited(QString());
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void CleanSearchField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeText();
}

}  // namespace gw
