#include "ui/kit/PillButton.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/PressableAccessible.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

constexpr double glyphGap = 8;
constexpr double horizontalPadding = 30;

QColor darkened(const QColor& color, double fraction) {
    return QColor::fromRgbF(color.redF() * (1 - fraction), color.greenF() * (1 - fraction),
                            color.blueF() * (1 - fraction), color.alphaF());
}

// The title as said aloud: without the closing "…" of a button that asks more.
QString spoken(QString title) {
    title = title.trimmed();
    if (title.endsWith(QChar(0x2026))) title.chop(1);
    return title.trimmed();
}

// A pill is a button whose name holds its visible title, so a user who says what they see (voice
// control) reaches it. Its description is its explanation: a longer one given as its accessible
// name when that does not contain the title, else its tooltip; a description given (a caption
// shown with the button) comes first, the explanation on a line of its own after it.
class PillAccessible final : public PressableAccessible {
public:
    explicit PillAccessible(QWidget* widget) : PressableAccessible(widget, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        const QString given = widget()->accessibleName();
        const QString title = spoken(button()->text());
        const bool givenHoldsTitle = title.isEmpty() || given.contains(title, Qt::CaseInsensitive);
        if (kind == QAccessible::Name) return !given.isEmpty() && givenHoldsTitle ? given : button()->text();
        if (kind == QAccessible::Description) {
            const QString explanation = !given.isEmpty() && !givenHoldsTitle ? given : widget()->toolTip();
            const QString described = widget()->accessibleDescription();
            if (described.isEmpty()) return explanation;
            if (explanation.isEmpty() || explanation == described) return described;
            return described + QLatin1Char('\n') + explanation;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }

protected:
    void press() override { button()->click(); }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* pillFactory(const QString& className, QObject* object) {
    return PressableAccessible::make<PillAccessible>(className, object, QLatin1StringView("gw::PillButton"));
}

}  // namespace

PillButton::PillButton(const QString& title, Style style, double height, QWidget* parent)
    : QAbstractButton(parent), style_(style), height_(std::max(1.0, height)) {
    static const bool accessible = [] {
        QAccessible::installFactory(pillFactory);
        return true;
    }();
    (void)accessible;
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    setSizePolicy(policy);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { restyle(); });
    restyle();
}

void PillButton::setPillHeight(double height) {
    height_ = std::max(1.0, height);
    restyle();
}

void PillButton::setGlyph(const QString& symbolName, double pointSize) {
    if (Symbols::exists(symbolName) && pointSize > 0)
        glyph_ = Glyph{symbolName, pointSize};
    else
        glyph_.reset();
    restyle();
}

QFont PillButton::titleFont() const {
    return Fonts::kerned(Fonts::system(13.5, style_ == Style::primary ? QFont::DemiBold : QFont::Medium), -0.1);
}

DynamicColor PillButton::titleColor() const {
    if (!isEnabled()) return Theme::inkMute;
    return style_ == Style::primary ? Theme::onBrand : Theme::ink;
}

void PillButton::restyle() {
    setFont(titleFont());
    updateGeometry();
    update();
}

double PillButton::glyphWidth() const { return glyph_ ? glyph_->size + glyphGap : 0; }

double PillButton::titleWidth() const {
    // The font follows the style, which never changes.
    if (measuredWidth_ < 0 || measuredTitle_ != text()) {
        measuredTitle_ = text();
        measuredWidth_ = QFontMetricsF(Fonts::drawn(titleFont())).horizontalAdvance(measuredTitle_);
    }
    return measuredWidth_;
}

QSize PillButton::sizeHint() const {
    const double textWidth = titleWidth();
    return QSize(int(std::ceil(textWidth + glyphWidth() + horizontalPadding)), int(std::lround(height_)));
}

QSize PillButton::minimumSizeHint() const { return sizeHint(); }

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    const QRectF bounds = QRectF(rect());
    const double radius = std::min(bounds.height() / 2, 999.0);

    // Background.
    if (style_ == Style::primary && isEnabled()) {
        QColor start = Theme::primaryGradientStart.resolved(kind);
        QColor end = Theme::primaryGradientEnd.resolved(kind);
        if (hovering_) {
            start = darkened(start, 0.08);
            end = darkened(end, 0.08);
        }
        QLinearGradient fill(bounds.left(), 0, bounds.right(), 0);
        fill.setColorAt(0, start);
        fill.setColorAt(1, end);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(bounds, radius, radius);
    } else {
        const bool filled = style_ == Style::primary || hovering_;
        const QRectF edge = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
        const double edgeRadius = std::min(edge.height() / 2, 999.0);
        painter.setBrush(filled ? QBrush(Theme::groundSunken.resolved(kind)) : QBrush(Qt::NoBrush));
        painter.setPen(QPen(Theme::line.resolved(kind), 1));
        painter.drawRoundedRect(edge, edgeRadius, edgeRadius);
    }

    // Focus ring, inside the capsule: an accent ring with a thin ground-coloured line within it, so
    // it shows on the gradient as well as on the outline.
    if (showsFocusRing_ && hasFocus()) {
        const QRectF outer = bounds.adjusted(1, 1, -1, -1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accent.resolved(kind), 2));
        painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        const QRectF inner = bounds.adjusted(2.5, 2.5, -2.5, -2.5);
        painter.setPen(QPen(Theme::ground.resolved(kind), 1));
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }

    // Glyph and title, centred as one group.
    const QFont font = Fonts::drawn(titleFont());
    const QFontMetricsF metrics(font);
    const double textWidth = titleWidth();
    const double groupWidth = textWidth + glyphWidth();
    double x = std::max(0.0, (bounds.width() - groupWidth) / 2);
    const QColor titleInk = titleColor().resolved(kind);
    if (glyph_) {
        const QColor tint = !isEnabled() ? Theme::inkMute.resolved(kind)
                                         : (style_ == Style::primary ? QColor(Qt::white) : Theme::ink.resolved(kind));
        const QImage image =
            Symbols::image(glyph_->name, glyph_->size, SymbolWeight::medium, tint, devicePixelRatioF());
        if (!image.isNull())
            painter.drawImage(QRectF(x, (bounds.height() - glyph_->size) / 2, glyph_->size, glyph_->size), image);
        x += glyph_->size + glyphGap;
    }
    painter.setFont(font);
    painter.setPen(titleInk);
    const double available = std::max(0.0, bounds.width() - x);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, available);
    const double baseline = (bounds.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), shown);
}

void PillButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PillButton::focusInEvent(QFocusEvent* event) {
    // Keyboard focus (Tab, Backtab, a shortcut) shows the ring; a click or a programmatic focus
    // does not; focus that returns with the window or after a popup keeps what it had.
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: showsFocusRing_ = true; break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: break;
    default: showsFocusRing_ = false; break;
    }
    update();
    QAbstractButton::focusInEvent(event);
}

void PillButton::focusOutEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusOutEvent(event);
}

void PillButton::keyPressEvent(QKeyEvent* event) {
    if (!showsFocusRing_) {
        showsFocusRing_ = true;
        update();
    }
    QAbstractButton::keyPressEvent(event);
}

void PillButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        restyle();
}

}  // namespace gw
