/*
 * Fits a text into a given width, cuts it to a line limit where one is set, and keeps the widget's
 * height in step. Layout questions and display share one path: fitted() measures in a scratch
 * document and remembers the last width, and present() puts its result on screen. A resize runs
 * that path again and asks for a new layout when the height changes. Changing the text has to drop
 * both the remembered fit and the shown width, as both are keyed by width alone.
 */
#include "ui/flightcheck/FlightCheckText.h"

#include <QFontMetricsF>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/ReadOnlyText.h"

namespace gw {

namespace {

QTextOption::WrapMode wrapMode(FlightCheckText::Wrap wrap) {
    return wrap == FlightCheckText::Wrap::anywhere ? QTextOption::WrapAnywhere
                                                   : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Lays out `text` as the widget shows it: plain, no margin, in `width`.
void prepare(QTextDocument& document, const QString& text, const QFont& font, QTextOption::WrapMode wrap, int width) {
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrap);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    // The floor of 1 matters because a text width of -1 tells QTextDocument not to wrap at all.
    document.setTextWidth(std::max(width, 1));
    (void)document.size();  // lays the document out now
}

int lineCount(const QTextDocument& document) {
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.layout()) lines += block.layout()->lineCount();
    }
    return lines;
}

}  // namespace

FlightCheckText::FlightCheckText(const QString& text, const QFont& font, DynamicColor color, Wrap wrap, int maxLines,
                                 QWidget* parent)
    : QTextEdit(parent), text_(text), font_(font), color_(color), wrap_(wrap), maxLines_(maxLines) {
    // The callback reads text_ when it is called, so it yields the whole current text even when
    // the display is cut.
    ReadOnlyText::prepare(this, [this] { return text_; });
    setFont(font_);
    setWordWrapMode(wrapMode(wrap_));
    setLineWrapMode(QTextEdit::WidgetWidth);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    recolor();
    present(width());
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { recolor(); });
}

// The text as shown in `width`: whole, or with more lines than allowed, cut at the end of the last
// allowed line and shortened until it fits with a closing "…".
const FlightCheckText::Fitted& FlightCheckText::fitted(int width) const {
    // One width is remembered, and the reference returned points into that slot: a call with
    // another width overwrites it, so copy what must outlast the next call.
    if (cache_.width == width) return cache_;
    QTextDocument document;
    prepare(document, text_, font_, wrapMode(wrap_), width);
    Fitted result{width, text_, 0, false};
    if (maxLines_ > 0 && lineCount(document) > maxLines_) {
        result.truncated = true;
        // Looking at the first block is enough for a starting point, since its positions are also
        // positions in text_. If that block has fewer lines than the limit, the search starts from
        // the end of the whole text.
        const QTextLayout* layout = document.begin().layout();
        const QTextLine last = layout && layout->lineCount() >= maxLines_ ? layout->lineAt(maxLines_ - 1) : QTextLine();
        int cut = last.isValid() ? last.textStart() + last.textLength() : int(text_.size());
        // At least one character goes, to make room for the "…": a last line ending at 400 is
        // first tried with 399 characters. The document is laid out again for each try.
        while (cut > 0) {
            --cut;
            // Cutting before a low surrogate would leave half a character, so its high surrogate
            // goes too.
            if (cut > 0 && text_.at(cut).isLowSurrogate()) --cut;
            result.shown = text_.left(cut) + QStringLiteral("…");
            prepare(document, result.shown, font_, wrapMode(wrap_), width);
            if (lineCount(document) <= maxLines_) break;
        }
    }
    result.height = int(std::ceil(document.size().height()));
    cache_ = result;
    return cache_;
}

void FlightCheckText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    cache_ = Fitted{};
    const int width = shownWidth_;
    // The shown width is reset because present() returns early for a width it already shows.
    shownWidth_ = -1;
    present(width);
    updateGeometry();
}

void FlightCheckText::present(int width) {
    if (width == shownWidth_) return;
    const Fitted& fit = fitted(width);
    shownWidth_ = width;
    truncated_ = fit.truncated;
    // Margin and font repeat what prepare() sets, or the measured height would not match the
    // display.
    document()->setDocumentMargin(0);
    document()->setDefaultFont(font_);
    setPlainText(fit.shown);
    verticalScrollBar()->setValue(0);
}

void FlightCheckText::fitWidth(int width) {
    present(width);
    resize(width, fitted(width).height);
}

// The text takes the palette's text colour; the background stays clear.
void FlightCheckText::recolor() {
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, color_.color());
    setPalette(colors);
}

int FlightCheckText::heightForWidth(int width) const { return fitted(std::min(width, maximumWidth())).height; }

QSize FlightCheckText::sizeHint() const {
    const double natural = std::ceil(QFontMetricsF(font_).horizontalAdvance(text_)) + 1;
    // A maximum width set on the widget replaces the default cap: a natural width of 900 becomes
    // 640 without one.
    const int width = int(std::min<double>(natural, maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth()
                                                                                     : preferredMaximumWidth));
    return {width, heightForWidth(width)};
}

QSize FlightCheckText::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 60), int(std::ceil(QFontMetricsF(font_).height()))};
}

void FlightCheckText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int width = viewport()->width();
    if (width != shownWidth_) {
        // Taken as a number before present() overwrites the remembered fit.
        const int before = fitted(shownWidth_).height;
        present(width);
        if (fitted(width).height != before) updateGeometry();
    }
}

// A text that fits never scrolls on its own: the view it sits in scrolls as a whole. Only a text
// given a scroll bar (a very long address held to a dozen lines) scrolls itself.
void FlightCheckText::wheelEvent(QWheelEvent* event) {
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        event->ignore();
        return;
    }
    QTextEdit::wheelEvent(event);
}

}  // namespace gw
