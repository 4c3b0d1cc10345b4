#include "ui/review/SelectableText.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

#include "ui/kit/Appearance.h"
#include "ui/kit/ReadOnlyText.h"

namespace gw {

SelectableText::SelectableText(const AttributedText& text, double width, int maxLines, QWidget* parent)
    : QTextEdit(parent), text_(text), width_(width), maxLines_(maxLines) {
    ReadOnlyText::prepare(this, [this] { return text_.plainText(); });
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(int(std::floor(width)));
    setWordWrapMode(text.lineBreak() == AttributedText::LineBreak::characterWrap ? QTextOption::WrapAnywhere
                                                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    render();
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { render(); });
}

QString SelectableText::shownText() const { return document()->toPlainText(); }

int SelectableText::lineCount() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.layout()) lines += block.layout()->lineCount();
    }
    return lines;
}

void SelectableText::fill(const AttributedText& text) {
    document()->clear();
    QTextCursor cursor(document());
    QTextBlockFormat block;
    block.setAlignment(text.alignment());
    cursor.setBlockFormat(block);
    const AppearanceKind kind = Appearance::shared().current();
    for (const AttributedText::Run& run : text.runs()) {
        QTextCharFormat format;
        format.setFont(run.drawingFont());
        format.setForeground(run.color.resolved(kind));
        cursor.insertText(text.plainText().mid(run.start, run.length), format);
    }
    document()->setTextWidth(std::floor(width_));
    document()->documentLayout();  // lays out now
}

// Shows the text; when it needs more lines than allowed, cuts it at the end of the last allowed
// line and ends it in "…", shortening until the ellipsis fits.
void SelectableText::render() {
    const int scroll = verticalScrollBar()->value();
    fill(text_);
    truncated_ = false;
    if (maxLines_ > 0 && lineCount() > maxLines_) {
        truncated_ = true;
        const QTextLayout* layout = document()->begin().layout();
        const QTextLine last = layout ? layout->lineAt(maxLines_ - 1) : QTextLine();
        int cut = last.isValid() ? last.textStart() + last.textLength() : int(text_.plainText().size());
        while (cut > 0) {
            --cut;
            if (cut > 0 && text_.plainText().at(cut).isLowSurrogate()) --cut;
            AttributedText shortened;
            shortened.setAlignment(text_.alignment());
            shortened.setLineBreak(text_.lineBreak());
            const AttributedText::Run* tail = nullptr;
            for (const AttributedText::Run& run : text_.runs()) {
                const int end = std::min(run.start + run.length, cut);
                if (run.start >= end) continue;
                shortened.append(text_.plainText().mid(run.start, end - run.start), run.font, run.color, run.kern);
                tail = &run;
            }
            if (tail) shortened.append(QStringLiteral("…"), tail->font, tail->color, tail->kern);
            fill(shortened);
            if (lineCount() <= maxLines_) break;
        }
    }
    fittedHeight_ = std::ceil(document()->size().height()) + 2;
    verticalScrollBar()->setValue(scroll);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    if (!menuFactory_) {
        QTextEdit::contextMenuEvent(event);
        return;
    }
    QMenu* menu = menuFactory_(this);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace gw
