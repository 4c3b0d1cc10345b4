// Styled text: one plain text with runs of font, colour and letter spacing (kern, in logical
// pixels, kept exactly; the font carries it when drawn, to 1/64 pixel), a paragraph alignment and
// a line-break mode. Drawn by AttributedLabel. The text
// is always plain: nothing in it is interpreted as markup.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

#include "ui/kit/DynamicColor.h"

namespace gw {

class AttributedText {
public:
    enum class LineBreak {
        wordWrap,       // wrap at word boundaries (long words break anywhere)
        characterWrap,  // wrap at any character
        truncateTail,   // one line unless a label allows more; the last line ends in "…"
    };

    struct Run {
        int start = 0;
        int length = 0;
        QFont font;
        DynamicColor color;
        double kern = 0;

        // The font as drawn: the run's font with its letter spacing.
        QFont drawingFont() const;
    };

    AttributedText() = default;
    // One run over the whole text.
    AttributedText(const QString& text, const QFont& font, DynamicColor color, double kern = 0);

    // Appends text in its own run.
    AttributedText& append(const QString& text, const QFont& font, DynamicColor color, double kern = 0);
    // Restyles a range (clamped to the text); the runs it overlaps are split.
    AttributedText& setAttributes(int start, int length, const QFont& font, DynamicColor color, double kern = 0);
    AttributedText& setFont(int start, int length, const QFont& font);
    AttributedText& setColor(int start, int length, DynamicColor color);
    AttributedText& setKern(int start, int length, double kern);

    const QString& plainText() const { return text_; }
    const std::vector<Run>& runs() const { return runs_; }
    bool isEmpty() const { return text_.isEmpty(); }

    // The run covering a position (the last run for the end); null for an empty text.
    const Run* runAt(int position) const;

    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    LineBreak lineBreak() const { return lineBreak_; }
    void setLineBreak(LineBreak mode) { lineBreak_ = mode; }

private:
    template <typename Change>
    void restyle(int start, int length, Change change);

    QString text_;
    std::vector<Run> runs_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    LineBreak lineBreak_ = LineBreak::wordWrap;
};

}  // namespace gw
