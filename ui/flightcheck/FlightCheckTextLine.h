// One line of the Flight Check report view: a read-only text the user can select and copy, in one
// of the view's five styles, wrapping in the width the window gives it (at most 640 pixels, but
// the scope note uses the whole column). Evidence lines are monospaced, wrap at any character and
// show at most 8 lines, the last ending in "…" when text is left over.
//
// The text is always plain, and control or bidirectional formatting characters in it are shown
// visibly instead of obeyed, so text from a report can be put here as it came.
#pragma once

#include <QFont>
#include <QTextEdit>

#include "ui/kit/DynamicColor.h"

namespace gw {

class FlightCheckTextLine final : public QTextEdit {
    Q_OBJECT
public:
    enum class Style { headline, heading, body, evidence, scopeNote };

    static constexpr int preferredMaximumWidth = 640;
    static constexpr int evidenceMaximumLines = 8;

    FlightCheckTextLine(const QString& text, Style style, int initialWidth, QWidget* parent = nullptr);

    Style style() const { return style_; }
    // The whole text, as given after making hidden characters visible.
    const QString& text() const { return text_; }
    // What is shown at the current width (cut and ending in "…" when it did not fit).
    QString shownText() const;
    bool isTruncated() const { return truncated_; }

    static QFont fontFor(Style style);
    static DynamicColor colorFor(Style style);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The report scrolls as a whole; a line never scrolls on its own.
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
    Style style_;
    QFont font_;
    int maxLines_ = 0;
    bool truncated_ = false;
    int shownWidth_ = -1;
    mutable Fitted cache_;
};

}  // namespace gw
