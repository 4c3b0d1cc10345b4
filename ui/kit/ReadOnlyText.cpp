#include "ui/kit/ReadOnlyText.h"

#include <QTextEdit>

#include "ui/kit/AccessibilityHidden.h"

namespace gw::ReadOnlyText {

void prepare(QTextEdit* edit) {
    edit->setReadOnly(true);
    edit->setAcceptRichText(false);
    edit->setUndoRedoEnabled(false);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->viewport()->setAutoFillBackground(false);
    AccessibilityHidden::hide(edit->viewport());
    edit->setAutoFillBackground(false);
}

}  // namespace gw::ReadOnlyText
