#include "ui/flightcheck/FlightCheckTextLine.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPalette>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/Appearance.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/OutsideText.h"
#include "ui/kit/Theme.h"

namespace gw {

namespace {

QTextOption::WrapMode wrapFor(FlightCheckTextLine::Style style) {
    return style == FlightCheckTextLine::Style::evidence ? QTextOption::WrapAnywhere
                                                         : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Lays out `text` as the line shows it: one plain block, no margin, in `width`.
void prepare(QTextDocument& document, const QString& text, const QFont& font, QTextOption::WrapMode wrap, int width) {
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrap);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    document.setTextWidth(std::max(width, 1));
    document.documentLayout();  // lays out now
}

int lineCount(const QTextDocument& document) {
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.layout()) lines += block.layout()->lineCount();
    }
    return lines;
}

}  // namespace

FlightCheckTextLine::FlightCheckTextLine(const QString& text, Style style, int initialWidth, QWidget* parent)
    : QTextEdit(parent), text_(OutsideText::visible(text)), style_(style), font_(fontFor(style)),
      maxLines_(style == Style::evidence ? evidenceMaximumLines : 0) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    // The text is read through the text element itself; its viewport is no element of its own.
    AccessibilityHidden::hide(viewport());
    setAutoFillBackground(false);
    setFont(font_);
    setWordWrapMode(wrapFor(style));
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    if (style != Style::scopeNote) setMaximumWidth(preferredMaximumWidth);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    recolor();
    const int width = std::min(initialWidth, maximumWidth());
    present(width);
    resize(width, fitted(width).height);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { recolor(); });
}

QFont FlightCheckTextLine::fontFor(Style style) {
    switch (style) {
    case Style::headline: return Fonts::system(20, QFont::DemiBold);
    case Style::heading: return Fonts::system(13.5, QFont::DemiBold);
    case Style::evidence: return Fonts::monospaced(11);
    case Style::body:
    case Style::scopeNote: break;
    }
    return Fonts::system(13);
}

DynamicColor FlightCheckTextLine::colorFor(Style style) { return style == Style::scopeNote ? Theme::inkSoft : Theme::ink; }

QString FlightCheckTextLine::shownText() const { return document()->toPlainText(); }

// The text as shown in `width`: whole, or with more lines than allowed, cut at the end of the last
// allowed line and shortened until it fits with a closing "…".
const FlightCheckTextLine::Fitted& FlightCheckTextLine::fitted(int width) const {
    if (cache_.width == width) return cache_;
    QTextDocument document;
    prepare(document, text_, font_, wrapFor(style_), width);
    Fitted result{width, text_, 0, false};
    if (maxLines_ > 0 && lineCount(document) > maxLines_) {
        result.truncated = true;
        const QTextLayout* layout = document.begin().layout();
        const QTextLine last = layout ? layout->lineAt(maxLines_ - 1) : QTextLine();
        int cut = last.isValid() ? last.textStart() + last.textLength() : int(text_.size());
        while (cut > 0) {
            --cut;
            if (cut > 0 && text_.at(cut).isLowSurrogate()) --cut;
            result.shown = text_.left(cut) + QStringLiteral("…");
            prepare(document, result.shown, font_, wrapFor(style_), width);
            if (lineCount(document) <= maxLines_) break;
        }
    }
    result.height = int(std::ceil(document.size().height()));
    cache_ = result;
    return cache_;
}

void FlightCheckTextLine::present(int width) {
    const Fitted& fit = fitted(width);
    shownWidth_ = width;
    truncated_ = fit.truncated;
    setLineWrapColumnOrWidth(std::max(width, 1));
    document()->setDocumentMargin(0);
    document()->setDefaultFont(font_);
    setPlainText(fit.shown);
}

// The text takes the palette's text colour; the background stays clear.
void FlightCheckTextLine::recolor() {
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, colorFor(style_).resolved(Appearance::shared().current()));
    setPalette(colors);
}

int FlightCheckTextLine::heightForWidth(int width) const {
    return fitted(std::min(width, maximumWidth())).height;
}

QSize FlightCheckTextLine::sizeHint() const {
    const double natural = std::ceil(QFontMetricsF(font_).horizontalAdvance(text_)) + 1;
    const int width = int(std::min<double>(natural, maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth()
                                                                                     : preferredMaximumWidth));
    return {width, heightForWidth(width)};
}

QSize FlightCheckTextLine::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 60), int(std::ceil(QFontMetricsF(font_).height()))};
}

void FlightCheckTextLine::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int width = event->size().width();
    if (width != shownWidth_) {
        const int before = fitted(shownWidth_).height;
        present(width);
        if (fitted(width).height != before) updateGeometry();
    }
}

void FlightCheckTextLine::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace gw
