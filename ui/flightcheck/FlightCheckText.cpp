#include "ui/flightcheck/FlightCheckText.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/kit/AccessibilityHidden.h"
#include "ui/kit/Appearance.h"

namespace gw {

namespace {

QTextOption::WrapMode wrapMode(FlightCheckText::Wrap wrap) {
    return wrap == FlightCheckText::Wrap::anywhere ? QTextOption::WrapAnywhere
                                                   : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

int lineCount(const QTextDocument& document) {
    (void)document.size();  // lays the document out now
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.layout()) lines += block.layout()->lineCount();
    }
    return lines;
}

// The height of `lines` laid out lines of the document (all when `lines` is 0).
double heightOfLines(const QTextDocument& document, int lines) {
    const double whole = document.size().height();  // lays the document out now
    if (lines <= 0) return whole;
    double height = 0;
    int seen = 0;
    for (QTextBlock block = document.begin(); block.isValid() && seen < lines; block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        for (int i = 0; i < layout->lineCount() && seen < lines; ++i, ++seen) {
            const QTextLine line = layout->lineAt(i);
            height = layout->position().y() + line.y() + line.height();
        }
    }
    return height;
}

}  // namespace

FlightCheckText::FlightCheckText(const QString& text, const QFont& font, DynamicColor color, Wrap wrap, int maxLines,
                                 QWidget* parent)
    : QTextEdit(parent), text_(text), font_(font), color_(color), wrap_(wrap), maxLines_(maxLines) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(wrapMode(wrap));
    viewport()->setAutoFillBackground(false);
    AccessibilityHidden::hide(viewport());
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    render(std::max(width(), 100));
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        renderedWidth_ = -1;
        render(viewport()->width() > 0 ? viewport()->width() : 100);
    });
}

int FlightCheckText::heightForWidth(int width) const {
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(font_);
    QTextOption option;
    option.setWrapMode(wrapMode(wrap_));
    probe.setDefaultTextOption(option);
    probe.setPlainText(text_);
    probe.setTextWidth(std::max(width, 1));
    return int(std::ceil(heightOfLines(probe, maxLines_))) + 2;
}

QSize FlightCheckText::sizeHint() const {
    const int width = std::max(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize FlightCheckText::minimumSizeHint() const { return {40, heightForWidth(std::max(width(), 40))}; }

void FlightCheckText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    render(viewport()->width());
}

// Fills the document for a width; with a line limit that the text exceeds, cuts it at the end of
// the last allowed line and ends it in "…", shortening until the ellipsis fits.
void FlightCheckText::render(int width) {
    if (width <= 0 || width == renderedWidth_) return;
    renderedWidth_ = width;
    const QColor color = color_.color();
    const auto fill = [&](const QString& shown) {
        document()->clear();
        QTextCharFormat format;
        format.setFont(font_);
        format.setForeground(color);
        QTextCursor cursor(document());
        cursor.insertText(shown, format);
        document()->setTextWidth(width);
    };
    fill(text_);
    truncated_ = false;
    if (maxLines_ > 0 && lineCount(*document()) > maxLines_) {
        truncated_ = true;
        const QTextLayout* layout = document()->begin().layout();
        const QTextLine last = layout && layout->lineCount() >= maxLines_ ? layout->lineAt(maxLines_ - 1) : QTextLine();
        int cut = last.isValid() ? last.textStart() + last.textLength() : int(text_.size());
        while (cut > 0) {
            --cut;
            if (cut > 0 && text_.at(cut).isLowSurrogate()) --cut;
            fill(text_.left(cut) + QStringLiteral("…"));
            if (lineCount(*document()) <= maxLines_) break;
        }
    }
    // From the top: the insertion left the cursor, and so the view, at the end.
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

}  // namespace gw
