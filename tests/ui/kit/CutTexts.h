// Texts a window shows only in part: a label shorter than its text wrapped at its width, a line cut
// with "…", or a label that lies partly outside a view holding it (scrolling views aside).
#pragma once

#include <QAbstractScrollArea>
#include <QStringList>
#include <QWidget>

#include <cmath>

#include "ui/kit/AttributedLabel.h"

namespace gw::test {

inline QStringList cutTexts(QWidget* root) {
    QStringList cut;
    for (AttributedLabel* label : root->findChildren<AttributedLabel*>()) {
        if (!label->isVisibleTo(root) || label->plainText().trimmed().isEmpty()) continue;
        const QString shown = label->plainText().left(60);
        AttributedText whole = label->text();
        whole.setLineBreak(AttributedText::LineBreak::wordWrap);
        const int width = label->width();
        const int needed = int(std::ceil(TextBlock::height(whole, width, 0)));
        if (needed > label->height() + 1) {
            cut << QStringLiteral("\"%1\" needs %2 px at %3 px wide and has %4").arg(shown).arg(needed).arg(width).arg(label->height());
            continue;
        }
        if (label->maxLines() > 0 && TextBlock::lineCount(whole, width) > label->maxLines()) {
            cut << QStringLiteral("\"%1\" takes more than its %2 lines").arg(shown).arg(label->maxLines());
            continue;
        }
        if (label->text().lineBreak() == AttributedText::LineBreak::truncateTail && label->maxLines() <= 1 &&
            TextBlock::lineCount(whole, width) > 1) {
            cut << QStringLiteral("\"%1\" is cut to one line at %2 px wide").arg(shown).arg(width);
            continue;
        }
        // Up to the view that scrolls it (or the root), each holder shows the whole label.
        QRect area = label->rect();
        QWidget* child = label;
        for (QWidget* holder = label->parentWidget(); holder != nullptr && child != root;
             child = holder, holder = holder->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(holder->parentWidget()) != nullptr) break;  // a viewport
            area = QRect(child->mapTo(holder, area.topLeft()), area.size());
            if (!holder->rect().contains(area)) {
                cut << QStringLiteral("\"%1\" lies partly outside its %2").arg(shown, QString::fromLatin1(holder->metaObject()->className()));
                break;
            }
        }
    }
    return cut;
}

}  // namespace gw::test
