#include "ui/kit/CleanDropdown.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "ui/kit/CleanFieldStyle.h"
#include "ui/kit/Decoration.h"
#include "ui/kit/DropdownAccessible.h"
#include "ui/kit/FocusedWheel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

constexpr int chevronSize = 11;

class Chevron final : public Decoration {
public:
    explicit Chevron(QWidget* owner) : Decoration(owner) { setPreferredSize(QSize(chevronSize, chevronSize)); }
    void paint(QPainter& painter) const override {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QImage glyph = Symbols::image(QStringLiteral("chevron.down"), chevronSize, SymbolWeight::semibold,
                                            Theme::inkMute.color(), ratio);
        if (!glyph.isNull()) painter.drawImage(QRectF(geometry()), glyph);
    }
};

// Focus that leaves with the window or for a popup (the list itself) comes back to the same control.
bool keepsFocusState(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

}  // namespace

CleanDropdownPopUp::CleanDropdownPopUp(QWidget* parent) : QComboBox(parent) {
    setFrame(false);
    setFont(Fonts::system(13.5));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A wheel turn over an unfocused dropdown scrolls what it lies in and leaves its value alone.
    FocusedWheel::apply(this);
    // Read by its caption and its value, not by its value alone.
    DropdownAccessible::apply(this);
}

QString CleanDropdownPopUp::shownText() const {
    return currentIndex() < 0 && !placeholderText().isEmpty() ? placeholderText() : currentText();
}

int CleanDropdownPopUp::wrappedTextHeight(int width) const {
    const QFontMetricsF metrics(font());
    const double available = std::max(1.0, width - textInset);
    return int(std::ceil(metrics.boundingRect(QRectF(0, 0, available, 1e6), Qt::TextWordWrap, shownText()).height()));
}

bool CleanDropdownPopUp::cutsText() const {
    const QFontMetricsF metrics(font());
    const QString shown = shownText();
    if (metrics.horizontalAdvance(shown) <= std::max(0.0, width() - textInset)) return false;
    return wrappedTextHeight(width()) > height();
}

void CleanDropdownPopUp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without a selection the placeholder shows, in the placeholder colour.
    const bool placeholder = currentIndex() < 0 && !placeholderText().isEmpty();
    const QColor ink = (isEnabled() && !placeholder ? Theme::ink : Theme::inkMute).color();
    painter.setPen(ink);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const double available = std::max(0.0, width() - textInset);
    const QString text = shownText();
    if (metrics.horizontalAdvance(text) > available && !cutsText()) {
        // Given the lines, a long text (an instruction in place of choices) wraps.
        painter.drawText(QRectF(textInset, 0, available, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
                         text);
        return;
    }
    const QString shown = metrics.elidedText(text, Qt::ElideRight, available);
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(textInset, baseline), shown);
}

void CleanDropdownPopUp::showPopup() {
    QComboBox::showPopup();
    // The pop-up sits inside the field, between its padding and the chevron; the list Qt opens
    // takes the pop-up's narrower width. Widened to the field's, it lines up with what the user sees.
    QWidget* field = parentWidget();
    QWidget* list = view() != nullptr ? view()->window() : nullptr;
    if (field == nullptr || list == nullptr || list == window() || !list->isVisible()) return;
    QRect frame = list->geometry();
    frame.setLeft(field->mapToGlobal(QPoint(0, 0)).x());
    frame.setWidth(std::max(frame.width(), field->width()));
    list->setGeometry(frame);
}

void CleanDropdownPopUp::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (onFocusChange) onFocusChange(true);
}

void CleanDropdownPopUp::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (!keepsFocusState(event->reason()) && onFocusChange) onFocusChange(false);
}

CleanDropdown::CleanDropdown(QWidget* parent) : QWidget(parent), popup_(new CleanDropdownPopUp(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 14, 0);
    row->setSpacing(6);
    row->addWidget(popup_, 1, Qt::AlignVCenter);
    chevron_ = new Chevron(this);
    row->addItem(chevron_);
    setFocusProxy(popup_);
    setFixedHeight(int(defaultHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QPointer<CleanDropdown> self(this);
    popup_->onFocusChange = [self](bool focused) {
        if (!self) return;
        self->focused_ = focused;
        self->update();
    };
}

QRect CleanDropdown::chevronRect() const { return chevron_->geometry(); }

int CleanDropdown::fittingWidth() const {
    const QFontMetricsF metrics(popup_->font());
    double widest = metrics.horizontalAdvance(popup_->placeholderText());
    for (int i = 0; i < popup_->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(popup_->itemText(i)));
    const QMargins margins = layout()->contentsMargins();
    const double text = std::ceil(CleanDropdownPopUp::textInset + widest) + 1;
    return margins.left() + int(text) + layout()->spacing() + chevronSize + margins.right();
}

void CleanDropdown::fitHeight(int width, int usual) {
    const QMargins margins = layout()->contentsMargins();
    const int listWidth = width - margins.left() - margins.right() - layout()->spacing() - chevronSize;
    const QFontMetricsF metrics(popup_->font());
    const bool oneLine = metrics.horizontalAdvance(popup_->shownText()) <= listWidth - CleanDropdownPopUp::textInset;
    // The lines with the padding a single line has above and below it.
    const int lines = oneLine ? 0 : popup_->wrappedTextHeight(listWidth);
    const int height = std::max(usual, lines + 16);
    if (oneLine || height == usual) {
        popup_->setMinimumHeight(0);
        popup_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        popup_->setFixedHeight(lines + 4);
    }
    if (this->height() != height || minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

void CleanDropdown::adoptRowHeight(double height) { FormRowHeight::pin(this, height); }

void CleanDropdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CleanFieldStyle::paint(painter, QRectF(rect()), focused_);
}

void CleanDropdown::setLabel(const QString& label) {
    if (label_ == nullptr) {
        label_ = new QLabel(this);
        label_->setTextFormat(Qt::PlainText);
        label_->setBuddy(popup_);
        label_->hide();  // the title beside the dropdown is what the user sees
    }
    label_->setText(label);
    popup_->setAccessibleName(label);
}

QString CleanDropdown::label() const { return label_ != nullptr ? label_->text() : QString(); }

}  // namespace gw
