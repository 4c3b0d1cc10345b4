#include "ui/menubar/PanelControls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

QColor Wash::color() const {
    QColor resolved = base.color();
    resolved.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return resolved;
}

Wash wash(DynamicColor color, double alpha) { return Wash{color, alpha}; }

namespace {

// A rounded rectangle inside `rect` with an optional fill and a 1-pixel stroke.
void paintRounded(QPainter& painter, const QRectF& rect, double radius, const std::optional<Wash>& fill,
                  const std::optional<Wash>& stroke) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, fill->color());
    }
    if (stroke) {
        QPainterPath path;
        path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        painter.setPen(QPen(stroke->color(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

void connectAppearance(QWidget* widget, std::function<void()> onChange) {
    QObject::connect(&Appearance::shared(), &Appearance::changed, widget, [onChange = std::move(onChange)] { onChange(); });
}

}  // namespace

// IconChip

IconChip::IconChip(QWidget* parent) : QWidget(parent), tint(Theme::accent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    connectAppearance(this, [this] {
        glyphWell = 0;
        applyGlyph();
        update();
    });
}

void IconChip::applyGlyph() {
    if (!symbolName) return;
    const double h = height();
    if (h <= 0 || h == glyphWell) return;
    glyphWell = h;
    glyphSize_ = 0.45 * h;
    glyph_ = Symbols::image(*symbolName, glyphSize_, SymbolWeight::semibold, tint.color(), devicePixelRatioF());
}

void IconChip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyGlyph();
}

void IconChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRounded(painter, QRectF(rect()), 0.32 * height(), wash(tint, 0.15), std::nullopt);
    if (!glyph_.isNull()) {
        const QSizeF size = QSizeF(glyph_.size()) / glyph_.devicePixelRatio();
        painter.drawImage(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), glyph_);
    }
}

// QuietIconButton

QuietIconButton::QuietIconButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    connectAppearance(this, [this] { update(); });
}

void QuietIconButton::setSymbol(const QString& name, double size) {
    symbol_ = name;
    symbolSize_ = size;
    update();
}

DynamicColor QuietIconButton::contentTint() const { return hovering_ ? Theme::ink : Theme::inkSoft; }

void QuietIconButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QuietIconButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void QuietIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (hovering_) paintRounded(painter, QRectF(rect()), 0.32 * height(), wash(Theme::groundSunken, 1), std::nullopt);
    if (hasFocus()) paintRounded(painter, QRectF(rect()), 0.32 * height(), std::nullopt, wash(Theme::accent, 1));
    if (symbol_.isEmpty()) return;
    const QImage image =
        Symbols::image(symbol_, symbolSize_, SymbolWeight::regular, contentTint().color(), devicePixelRatioF());
    if (image.isNull()) return;
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    painter.drawImage(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), image);
}

// PanelRowButton

PanelRowButton::PanelRowButton(Look look, QWidget* parent) : QAbstractButton(parent), look_(look), chip_(new IconChip(this)) {
    chip_->hide();
    setFocusPolicy(Qt::StrongFocus);
    connectAppearance(this, [this] { update(); });
}

void PanelRowButton::configure(const std::optional<QString>& symbol, DynamicColor chipTint, const QString& title,
                               const QString& subtitle, const QString& trailing, const QString& trailingSymbol) {
    if (symbol) {
        chip_->symbolName = *symbol;
        chip_->tint = chipTint;
        chip_->glyphWell = 0;
        chip_->applyGlyph();
        chip_->update();
        chip_->show();
        hasChip_ = true;
    } else {
        chip_->hide();
        hasChip_ = false;
    }
    title_ = title;
    subtitle_ = subtitle;
    trailing_ = trailing;
    trailingSymbol_ = trailingSymbol;
    layoutParts();
    update();
}

void PanelRowButton::setTint(std::optional<DynamicColor> tint) {
    tint_ = tint;
    update();
}

std::optional<Wash> PanelRowButton::backgroundFill() const {
    if (tint_) return wash(*tint_, hovering_ ? 0.14 : 0.09);
    if (look_ == Look::card) return wash(hovering_ ? Theme::groundSunken : Theme::groundRaised, 1);
    if (hovering_) return wash(Theme::groundSunken, 1);
    return std::nullopt;
}

std::optional<Wash> PanelRowButton::backgroundStroke() const {
    if (tint_) return wash(*tint_, 0.28);
    if (look_ == Look::card) return wash(Theme::line, 1);
    return std::nullopt;
}

AttributedText PanelRowButton::titleText() const {
    AttributedText text(title_, Fonts::system(13, look_ == Look::card ? QFont::DemiBold : QFont::Medium), Theme::ink);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    return text;
}

AttributedText PanelRowButton::subtitleText() const {
    AttributedText text(subtitle_, Fonts::system(11.5), Theme::inkSoft);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    return text;
}

AttributedText PanelRowButton::trailingText() const {
    AttributedText text(trailing_, Fonts::system(11), Theme::inkMute);
    text.setAlignment(Qt::AlignRight);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    return text;
}

void PanelRowButton::layoutParts() {
    const double H = height();
    const double W = width();
    double textX = 14;
    chipFrame_ = QRectF();
    if (hasChip_) {
        chipFrame_ = QRectF(14, (H - 30) / 2.0, 30, 30);
        chip_->setGeometry(chipFrame_.toRect());
        textX = 56;
    }
    double r = W - 14;
    trailingIconFrame_ = QRectF(r - 16, (H - 16) / 2.0, 16, 16);
    r -= 24;
    trailingFrame_ = QRectF();
    if (!trailing_.isEmpty()) {
        const double w = std::min(std::ceil(TextBlock::naturalWidth(trailingText()) + 4), 110.0);
        trailingFrame_ = QRectF(r - w, (H - 15) / 2.0, w, 15);
        r -= w + 8;
    }
    const double textWidth = std::max(r - textX, 20.0);
    subtitleFrame_ = QRectF();
    if (subtitle_.isEmpty()) {
        titleFrame_ = QRectF(textX, (H - 16) / 2.0, textWidth, 16);
    } else {
        const double top = (H - 32) / 2.0;
        titleFrame_ = QRectF(textX, top, textWidth, 16);
        subtitleFrame_ = QRectF(textX, top + 18, textWidth, 14);
    }
}

void PanelRowButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    layoutParts();
}

void PanelRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRounded(painter, QRectF(rect()), 14, backgroundFill(), backgroundStroke());
    // Text is centred on its frame's line box.
    const auto drawLine = [&](const AttributedText& text, const QRectF& frame) {
        const double h = TextBlock::height(text, frame.width(), 1);
        TextBlock::draw(painter, text, QPointF(frame.left(), frame.top() + (frame.height() - h) / 2.0), frame.width(), 1);
    };
    drawLine(titleText(), titleFrame_);
    if (!subtitle_.isEmpty()) drawLine(subtitleText(), subtitleFrame_);
    if (!trailing_.isEmpty()) drawLine(trailingText(), trailingFrame_);
    if (!trailingSymbol_.isEmpty()) {
        const QImage icon =
            Symbols::image(trailingSymbol_, 12, SymbolWeight::semibold, Theme::inkMute.color(), devicePixelRatioF());
        if (!icon.isNull()) {
            const QSizeF size = QSizeF(icon.size()) / icon.devicePixelRatio();
            painter.drawImage(QPointF(trailingIconFrame_.center().x() - size.width() / 2.0,
                                      trailingIconFrame_.center().y() - size.height() / 2.0),
                              icon);
        }
    }
    if (hasFocus() && focusRing_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent.color(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
    }
}

void PanelRowButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PanelRowButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PanelRowButton::focusInEvent(QFocusEvent* event) {
    // A ring for focus that arrived by keyboard; none for a click or when the panel focuses the row.
    const Qt::FocusReason reason = event->reason();
    focusRing_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void PanelRowButton::keyPressEvent(QKeyEvent* event) {
    if (!focusRing_) {
        focusRing_ = true;
        update();
    }
    QAbstractButton::keyPressEvent(event);
}

// PanelLinkButton

PanelLinkButton::PanelLinkButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connectAppearance(this, [this] { update(); });
}

AttributedText PanelLinkButton::linkText(const QString& title) {
    QFont font = Fonts::system(11.5);
    font.setUnderline(true);
    AttributedText text(title, font, Theme::accent);
    text.setLineBreak(AttributedText::LineBreak::truncateTail);
    return text;
}

void PanelLinkButton::setLinkTitle(const QString& title) {
    title_ = title;
    setText(title);
    update();
}

void PanelLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AttributedText text = linkText(title_);
    const double h = TextBlock::height(text, width(), 1);
    TextBlock::draw(painter, text, QPointF(0, (height() - h) / 2.0), width(), 1);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accent.color(), 1));
        painter.drawRoundedRect(QRectF(0.5, 0.5, std::min<double>(width(), TextBlock::naturalWidth(text) + 4) - 1, height() - 1), 4, 4);
    }
}

}  // namespace gw
