// A tinted note: a small symbol beside an optional bold title and a wrapping body, on a card of the
// tint (7% fill, 22% outline, radius 10). The panel paints all of it itself, so assistive
// technology sees one static text, "Title. Body" (or the body alone).
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "ui/kit/AttributedText.h"
#include "ui/kit/CardSurface.h"
#include "ui/kit/DynamicColor.h"

namespace gw {

class NotePanel : public QWidget {
    Q_OBJECT
public:
    // `measure`: the width at which the body wraps at most.
    NotePanel(const QString& symbol, const std::optional<QString>& title, const QString& body, DynamicColor tint,
              double measure, QWidget* parent = nullptr);

    const std::optional<QString>& title() const { return title_; }
    const QString& body() const { return body_; }
    const QString& symbol() const { return symbol_; }
    DynamicColor tint() const { return tint_; }
    double measure() const { return measure_; }
    const SurfaceColor& fill() const { return fill_; }
    const SurfaceColor& stroke() const { return stroke_; }

    // The present texts read as sentences (AccessibleText::sentences): what assistive technology reads.
    QString accessibleText() const;

    // Layout constants: the inset of the content from the card's edges, the symbol's size and the
    // room between the symbol and the text.
    static constexpr double inset = 14;
    static constexpr double symbolSize = 12;
    static constexpr double gap = 8;
    static constexpr double lineGap = 6;
    static constexpr double radius = 10;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AttributedText titleText() const;
    AttributedText bodyText() const;
    // The width of the text column in a panel of `width`.
    double columnWidth(double width) const;

    QString symbol_;
    std::optional<QString> title_;
    QString body_;
    DynamicColor tint_;
    double measure_;
    SurfaceColor fill_;
    SurfaceColor stroke_;
};

}  // namespace gw
