// A read-only text of the Flight Check window that the user can select and copy: always plain
// text (never markup), in one font and colour, wrapping to its own width (at word boundaries or at
// any character) and, with a line limit, cut at the last allowed line with "…". Its height follows
// its width, so it sits in a vertical layout like a wrapping label; it scrolls on its own only
// when it is given a scroll bar. The colour follows the appearance.
#pragma once

#include <QFont>
#include <QString>
#include <QTextEdit>

#include "ui/kit/DynamicColor.h"

namespace gw {

class FlightCheckText : public QTextEdit {
    Q_OBJECT
public:
    enum class Wrap { words, anywhere };

    // The widest a text asks to be on its own; a reading column keeps to it.
    static constexpr int preferredMaximumWidth = 640;

    FlightCheckText(const QString& text, const QFont& font, DynamicColor color, Wrap wrap = Wrap::words,
                    int maxLines = 0, QWidget* parent = nullptr);

    // The whole text (what was given, before any cut).
    const QString& fullText() const { return text_; }
    // Shows another text in place (nothing happens when it is the same), keeping the widget, its
    // focus and the reader's place in the window.
    void setText(const QString& text);
    // The text as shown at the current width (ending in "…" when it was cut).
    QString shownText() const { return document()->toPlainText(); }
    bool isTruncated() const { return truncated_; }
    DynamicColor color() const { return color_; }

    // Layout: the height the shown text needs at a width (with the line limit).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Lays the text out in `width` and takes that width and the height it needs.
    void fitWidth(int width);

    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Fitted {
        int width = -1;
        QString shown;
        int height = 0;
        bool truncated = false;
    };
    const Fitted& fitted(int width) const;
    void present(int width);
    void recolor();

    QString text_;
    QFont font_;
    DynamicColor color_;
    Wrap wrap_;
    int maxLines_;
    bool truncated_ = false;
    int shownWidth_ = -1;
    mutable Fitted cache_;
};

}  // namespace gw
