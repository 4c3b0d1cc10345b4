#include "ui/kit/NotePanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

class NotePanelAccessible final : public QAccessibleWidget {
public:
    explicit NotePanelAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<NotePanel*>(widget())->accessibleText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* noteFactory(const QString& className, QObject* object) {
    // A widget hidden from assistive technology reads as the hidden element instead.
    if (className == QLatin1String("gw::NotePanel") && object && object->isWidgetType() &&
        !AccessibilityHidden::isHidden(object))
        return new NotePanelAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(noteFactory);
        return true;
    }();
    (void)installed;
}

constexpr double textLeft = NotePanel::inset + NotePanel::symbolSize + NotePanel::gap;

}  // namespace

NotePanel::NotePanel(const QString& symbol, const std::optional<QString>& title, const QString& body,
                     DynamicColor tint, double measure, QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      title_(title),
      body_(body),
      tint_(tint),
      measure_(std::max(1.0, measure)),
      fill_{tint, 0.07},
      stroke_{tint, 0.22} {
    installAccessibleFactory();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString NotePanel::accessibleText() const {
    return AccessibleText::sentences({title_.value_or(QString()), body_});
}

AttributedText NotePanel::titleText() const {
    return AttributedText(title_.value_or(QString()), Fonts::system(11.5, QFont::DemiBold), Theme::ink);
}

AttributedText NotePanel::bodyText() const { return AttributedText(body_, Fonts::system(11.5), Theme::inkSoft); }

double NotePanel::columnWidth(double width) const {
    return std::max(1.0, std::min(measure_, width - textLeft - inset));
}

int NotePanel::heightForWidth(int width) const {
    const double column = columnWidth(width);
    double text = 0;
    if (title_) text += TextBlock::height(titleText(), column, 0) + lineGap;
    text += TextBlock::height(bodyText(), column, 0);
    return int(std::ceil(inset + std::max(text, symbolSize) + inset));
}

QSize NotePanel::sizeHint() const {
    double natural = std::min(measure_, TextBlock::naturalWidth(bodyText()));
    if (title_) natural = std::max(natural, std::min(measure_, TextBlock::naturalWidth(titleText())));
    const int width = int(std::ceil(textLeft + natural + inset));
    return QSize(width, heightForWidth(width));
}

QSize NotePanel::minimumSizeHint() const {
    // The height follows the width given (heightForWidth); the least is the one at the natural
    // width. The height of the narrowest panel would make a scrolling column as long as if every
    // note were 40 wide.
    const int width = int(std::ceil(textLeft + inset + 40));
    return QSize(width, heightForWidth(sizeHint().width()));
}

void NotePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppearanceKind kind = Appearance::shared().current();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill_.resolved(kind));
    painter.setPen(QPen(stroke_.resolved(kind), 1));
    painter.drawPath(path);

    const QImage glyph = Symbols::image(symbol_, symbolSize, SymbolWeight::medium, tint_.resolved(kind),
                                        devicePixelRatioF());
    const AttributedText title = titleText();
    const AttributedText body = bodyText();
    const double column = columnWidth(width());
    // The symbol sits on the first line of text.
    const AttributedText& first = title_ ? title : body;
    const double firstLine = first.isEmpty() ? symbolSize : QFontMetricsF(first.runs().front().font).height();
    if (!glyph.isNull())
        painter.drawImage(QRectF(inset, inset + std::max(0.0, (firstLine - symbolSize) / 2), symbolSize, symbolSize),
                          glyph);
    double y = inset;
    if (title_) y += TextBlock::draw(painter, title, QPointF(textLeft, y), column, 0) + lineGap;
    TextBlock::draw(painter, body, QPointF(textLeft, y), column, 0);
}

}  // namespace gw
