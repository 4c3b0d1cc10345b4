// A one-line label of the pane tables: plain text in one font and colour, cut at its end or in its
// middle when it does not fit, with the full text as a tool tip while it is cut. The text is never
// read as markup, neither in the label nor in its tool tip (callers pass outside text through
// OutsideText first).
#pragma once

#include <QString>
#include <QWidget>

#include "ui/kit/DynamicColor.h"

namespace gw {

namespace PlainToolTip {
// Shows `text` as a tool tip at `globalPos`, as plain text.
void show(const QPoint& globalPos, const QString& text, QWidget* widget);
}  // namespace PlainToolTip

class ElidingLabel final : public QWidget {
    Q_OBJECT
public:
    ElidingLabel(const QFont& font, DynamicColor color, Qt::TextElideMode mode, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    DynamicColor color() const { return color_; }
    void setColor(DynamicColor color);
    QFont labelFont() const { return font_; }
    void setLabelFont(const QFont& font);
    Qt::TextElideMode elideMode() const { return mode_; }

    // What is drawn in the current width, and whether that is less than the text.
    QString shownText() const;
    bool isElided() const { return shownText() != text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QFont font_;
    DynamicColor color_;
    Qt::TextElideMode mode_;
    QString text_;
    mutable QSize sizeHint_;  // kept until the text or the font changes
};

}  // namespace gw
