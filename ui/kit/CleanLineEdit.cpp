#include "ui/kit/CleanLineEdit.h"

#include <QFocusEvent>

#include "ui/kit/CleanFieldStyle.h"

namespace gw {

CleanLineEdit::CleanLineEdit(double defaultHeight, QWidget* parent) : QLineEdit(parent), defaultHeight_(defaultHeight) {
    CleanFieldStyle::prepare(*this);
}

void CleanLineEdit::adoptRowHeight(double height) { FormRowHeight::pin(this, height); }

QSize CleanLineEdit::sizeHint() const { return QSize(QLineEdit::sizeHint().width(), int(defaultHeight_)); }

void CleanLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (CleanFieldStyle::focusIn(*this, focused_)) update();
}

void CleanLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (CleanFieldStyle::focusOut(*event, focused_)) update();
}

}  // namespace gw
