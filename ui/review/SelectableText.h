// A read-only text the user can select and copy: styled text (plain, never markup) laid out in a
// fixed width, at most N lines with the last shown line ending in "…" when text is left over.
// Colours follow the appearance. The owner places it; fittedHeight() is the height it needs.
#pragma once

#include <QTextEdit>

#include <functional>

#include "ui/kit/AttributedText.h"

class QMenu;

namespace gw {

class SelectableText final : public QTextEdit {
    Q_OBJECT
public:
    // Lays out `text` in `width`, keeping at most `maxLines` lines (0: no limit).
    SelectableText(const AttributedText& text, double width, int maxLines, QWidget* parent = nullptr);

    // The text as shown (cut and ending in "…" when it did not fit the lines).
    QString shownText() const;
    bool isTruncated() const { return truncated_; }
    // The height of the shown lines plus 2, rounded up.
    double fittedHeight() const { return fittedHeight_; }

    // Replaces the standard copy menu (the link's Copy Address / Copy Domain).
    void setContextMenuFactory(std::function<QMenu*(QWidget* parent)> factory) { menuFactory_ = std::move(factory); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fill(const AttributedText& text);
    void render();
    int lineCount() const;

    AttributedText text_;
    double width_;
    int maxLines_;
    bool truncated_ = false;
    double fittedHeight_ = 0;
    std::function<QMenu*(QWidget*)> menuFactory_;
};

}  // namespace gw
