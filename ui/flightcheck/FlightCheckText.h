// A read-only text of the Flight Check window that the user can select and copy: always plain
// text (never markup), in one font and colour, wrapping to its own width (at word boundaries or at
// any character) and, with a line limit, cut at the last allowed line with "…". Its height follows
// its width, so it sits in a vertical layout like a wrapping label. The colour follows the
// appearance.
#pragma once

#include <QFont>
#include <QString>
#include <QTextEdit>

#include "ui/kit/DynamicColor.h"

namespace gw {

class FlightCheckText final : public QTextEdit {
    Q_OBJECT
public:
    enum class Wrap { words, anywhere };

    FlightCheckText(const QString& text, const QFont& font, DynamicColor color, Wrap wrap = Wrap::words,
                    int maxLines = 0, QWidget* parent = nullptr);

    // The whole text (what was given, before any cut).
    const QString& fullText() const { return text_; }
    // The text as shown (ending in "…" when it was cut).
    QString shownText() const { return document()->toPlainText(); }
    bool isTruncated() const { return truncated_; }
    DynamicColor color() const { return color_; }

    // Layout: the height the text needs at a width (with the line limit).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render(int width);

    QString text_;
    QFont font_;
    DynamicColor color_;
    Wrap wrap_;
    int maxLines_;
    bool truncated_ = false;
    int renderedWidth_ = -1;
};

}  // namespace gw
