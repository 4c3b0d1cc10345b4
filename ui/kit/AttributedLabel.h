// A label that paints AttributedText: runs of font, colour and letter spacing, wrapping at words or
// at any character, at most N lines with a tail ellipsis, and a height for a given width. Its text
// is plain: nothing in it is read as markup. Colours are resolved while painting.
#pragma once

#include <QWidget>

#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "ui/kit/Appearance.h"
#include "ui/kit/AttributedText.h"

class QPainter;
class QTextLayout;

namespace gw {

// Lays out and draws attributed text in a width.
class TextBlock {
public:
    // Height of the text in `width` with at most `maxLines` lines (0: no limit).
    static double height(const AttributedText& text, double width, int maxLines);
    // Width of the text on one line, without wrapping.
    static double naturalWidth(const AttributedText& text);
    // Number of lines the text takes in `width` before any limit.
    static int lineCount(const AttributedText& text, double width);
    // Draws the text with its top-left corner at `origin`, in `width`; the last allowed line ends
    // in "…" when text is left over. Returns the height drawn.
    static double draw(QPainter& painter, const AttributedText& text, QPointF origin, double width, int maxLines);
    // The text that is visible in `width` (what draw() shows, line breaks omitted).
    static QString visibleText(const AttributedText& text, double width, int maxLines);
};

class AttributedLabel : public QWidget {
    Q_OBJECT
public:
    explicit AttributedLabel(QWidget* parent = nullptr);
    explicit AttributedLabel(const AttributedText& text, QWidget* parent = nullptr);
    ~AttributedLabel() override;

    const AttributedText& text() const { return text_; }
    void setText(const AttributedText& text);
    QString plainText() const { return text_.plainText(); }

    // At most this many lines (0: no limit). A truncate-tail text without a limit takes one line.
    int maxLines() const { return maxLines_; }
    void setMaxLines(int lines);

    // The width at which the size hint wraps (0: the text's natural width).
    double preferredMaxWidth() const { return preferredMaxWidth_; }
    void setPreferredMaxWidth(double width);

    // A heading (a window's title, a section's): readers announce it as one and let their users
    // move from heading to heading. Set it before the label is first shown.
    bool isHeading() const { return heading_; }
    void setHeading(bool heading);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int effectiveMaxLines() const;
    // The text shaped in the current appearance, kept for measuring and painting (made on first use).
    QTextLayout* shaped() const;
    // Forgets the measurements kept for the text.
    void forgetMeasures();

    AttributedText text_;
    int maxLines_ = 0;
    double preferredMaxWidth_ = 0;
    bool heading_ = false;
    // Laying out text is the costly part of a layout pass, which asks the same questions many times
    // over: the natural width and the last few heights are kept until the text or its limit changes.
    struct HeightAt {
        int width = std::numeric_limits<int>::min();  // none kept
        int height = 0;
    };
    mutable std::optional<double> naturalWidth_;
    mutable std::array<HeightAt, 4> heights_{};
    mutable std::size_t nextHeight_ = 0;
    // Shaping the text is most of laying it out: the shaped text is kept while the label shows, and
    // every width it is measured or painted in lays out its lines again from it.
    mutable std::unique_ptr<QTextLayout> shaped_;
    mutable AppearanceKind shapedKind_ = AppearanceKind::light;
};

}  // namespace gw
