#include "ui/kit/BadgePill.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

class BadgeAccessible final : public QAccessibleWidget {
public:
    explicit BadgeAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<BadgePill*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* badgeFactory(const QString& className, QObject* object) {
    // A widget hidden from assistive technology reads as the hidden element instead.
    if (className == QLatin1String("gw::BadgePill") && object && object->isWidgetType() &&
        !AccessibilityHidden::isHidden(object))
        return new BadgeAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(badgeFactory);
        return true;
    }();
    (void)installed;
}

constexpr double sidePadding = 15;
constexpr double symbolGap = 6;

}  // namespace

BadgePill::BadgePill(const QString& text, const std::optional<QString>& symbolName, DynamicColor tint,
                     std::optional<DynamicColor> textColor, bool uppercased, QWidget* parent)
    : QWidget(parent), text_(text), tint_(tint) {
    installAccessibleFactory();
    const DynamicColor ink = textColor.value_or(tint);
    if (uppercased)
        label_ = AttributedText(Theme::upperCasedDefault(text), Fonts::monospaced(11, QFont::DemiBold), ink, 1.6);
    else
        label_ = AttributedText(text, Fonts::system(11.5, QFont::DemiBold), ink, 0.2);
    label_.setLineBreak(AttributedText::LineBreak::truncateTail);

    const double labelWidth = std::ceil(TextBlock::naturalWidth(label_));
    const double labelHeight = std::ceil(TextBlock::height(label_, labelWidth + 1, 1));
    double leadingExtra = 0;
    if (symbolName && Symbols::exists(*symbolName)) {
        symbol_ = symbolName;
        symbolRect_ = QRectF(sidePadding, (badgeHeight - symbolSize) / 2, symbolSize, symbolSize);
        leadingExtra = symbolSize + symbolGap;
    }
    labelRect_ = QRectF(sidePadding + leadingExtra, (badgeHeight - labelHeight) / 2, labelWidth, labelHeight);
    setFixedSize(int(std::ceil(labelWidth + 2 * sidePadding + leadingExtra)), int(badgeHeight));
}

void BadgePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    QColor fill = tint_.resolved(kind);
    fill.setAlphaF(0.15f);
    QColor outline = tint_.resolved(kind);
    outline.setAlphaF(0.35f);
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(12.0, edge.height() / 2);
    painter.setBrush(fill);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(edge, radius, radius);
    if (symbol_) {
        const QImage glyph =
            Symbols::image(*symbol_, symbolSize, SymbolWeight::semibold, tint_.resolved(kind), devicePixelRatioF());
        if (!glyph.isNull()) painter.drawImage(symbolRect_, glyph);
    }
    TextBlock::draw(painter, label_, labelRect_.topLeft(), labelRect_.width() + 1, 1);
}

}  // namespace gw
