// A capsule label 24 pixels high: the tint at 15% with a 1-pixel outline of the tint at 35%, an
// optional symbol and the text. The badge paints everything itself and is one static text to
// assistive technology, reading the text exactly as given (also when it is shown upper-cased).
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "ui/kit/AttributedText.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

class BadgePill : public QWidget {
    Q_OBJECT
public:
    BadgePill(const QString& text, const std::optional<QString>& symbolName, DynamicColor tint,
              std::optional<DynamicColor> textColor = std::nullopt, bool uppercased = false,
              QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    DynamicColor tint() const { return tint_; }
    // The text as drawn (upper-cased when asked) with its font, colour and letter spacing.
    const AttributedText& label() const { return label_; }
    bool hasSymbol() const { return symbol_.has_value(); }

    // Where the parts are drawn.
    QRectF labelRect() const { return labelRect_; }
    QRectF symbolRect() const { return symbolRect_; }

    static constexpr double badgeHeight = 24;
    static constexpr double symbolSize = 11;

    QSize sizeHint() const override { return size(); }
    QSize minimumSizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::optional<QString> symbol_;
    DynamicColor tint_;
    AttributedText label_;
    QRectF labelRect_;
    QRectF symbolRect_;
};

}  // namespace gw
